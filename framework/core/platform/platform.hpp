#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/dispatch/command.hpp"
#include "framework/core/platform/window_types.hpp"

namespace qor::fw {

struct EmbeddedPage {
  std::string mime_type;
  std::string body;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::optional<Image> icon;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
};

struct GlobalShortcut {
  std::uint32_t modifiers = 0;  // kModControl | kModShift | ...
  std::uint32_t key_code = 0;   // kKeyDigit1, ...
  std::uint32_t id() const { return modifiers * 65536u + key_code; }
};
inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModControl = 0x8;
inline constexpr std::uint32_t kModShift = 0x200;
inline constexpr std::uint32_t kModSuper = 0x8000;
inline constexpr std::uint32_t kKeyDigit1 = 6;

struct NotificationAction {
  std::string id;
  std::string title;
};

// The action id of a click on the notification itself.
inline constexpr const char* kNotificationClick = "default";

struct NotificationSpec {
  std::string app_name;  // the sender the desktop names: the product
  std::string app_id;    // the application identifier: the name of its desktop entry
  // Plain text: the platform escapes them where the service reads markup.
  std::string title;
  std::string body;
  std::string icon;            // an icon-theme name, never a path
  std::optional<Image> image;  // shown in place of the icon
  bool silent = false;
  std::uint32_t replaces_id = 0;  // a shown notification this one takes the place of
  std::vector<NotificationAction> actions;
  // Called on the main thread while the desktop keeps the notification; neither may throw.
  std::function<void(std::uint32_t id, const std::string& action_id)> on_action;
  std::function<void(std::uint32_t id)> on_closed;
};

// The error of a notification that neither the notification service nor the tray could show.
inline std::string notification_not_shown(const std::string& service_error,
                                          const std::string& fallback_error) {
  return "notification not shown: no notification service (" + service_error + ") and " +
         fallback_error;
}

// What the platform calls back into: the application. Every call comes on the main thread, except
// `invoke`, which may come from any thread.
class PlatformHost {
 public:
  virtual ~PlatformHost() = default;
  virtual void ready() = 0;  // the event loop runs: the setup hook's moment
  virtual void invoke(const std::string& window_label, CallerOrigin origin, std::string key,
                      JsonValue args, CommandResolver resolver) = 0;
  virtual void window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void menu_event(const std::string& id) = 0;
  virtual void tray_menu_event(const std::string& tray_id, const std::string& item_id) = 0;
  virtual void global_shortcut(std::uint32_t id, bool pressed) = 0;
  virtual void second_instance(std::vector<std::string> args) = 0;
  virtual DownloadDecision download_starting(const DownloadRequest& request) = 0;
  virtual void download_finished(const std::string& window_label, const std::string& path,
                                 bool succeeded) = 0;
  virtual std::optional<EmbeddedPage> find_page(std::string_view path) const = 0;
  virtual std::string page_api_script() const = 0;
};

// What a start of the program is once it has met the running instance, if any.
enum class InstanceRole {
  first,           // the running instance from now on
  handed_over,     // the running instance took this start's arguments
  turned_away,     // the running instance refused them, or they are too long to hand over
  not_responding,  // an instance runs, and did not take them within the bound
};

// The services of the desktop that the framework runs on. Product code reaches them through the
// ApplicationHandle; the Qt build implements them on a desktop, tests with FakePlatform.
//
// Each method says on which thread it may be called: "any thread", or "main only" (the thread that
// runs the event loop; the Qt build checks it in builds with checks). Calls from any thread that
// act on windows are carried out on the main thread in the order issued. No query waits for the
// main thread but window_info and show_fallback_notification: off the main thread they block until
// it answers, as do the notification calls until the desktop's service answers; such calls never
// come from an I/O pool thread (builds with checks stop there).
class Platform {
 public:
  virtual ~Platform() = default;

  // Main only.
  virtual void attach(PlatformHost& host) = 0;
  // Main only. Runs the event loop on this thread until exit() and answers its exit code.
  virtual int run_event_loop() = 0;
  // Any thread.
  virtual void exit(int code) = 0;
  // Any thread. Runs the job on the main thread behind every job posted before it; a job still
  // waiting when the event loop ends is dropped unrun. It must not throw, and holds no strong
  // handle of the application.
  virtual void post_to_main(std::function<void()> job) = 0;
  // Any thread. Much heap was just freed (large queues let go): it goes back to the system soon,
  // rather than staying with the process at its high-water mark.
  virtual void give_back_freed_memory() = 0;

  // Any thread.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // An operation that carries a FocusGrant is carried out only as decide_focus() (focus_grant.hpp)
  // rules when it runs; otherwise the window only asks for the user's attention, and the answer is
  // the same.
  virtual Result<void> send_window_message(const std::string& label, const WindowOp& op) = 0;
  virtual Result<bool> query_window(const std::string& label, WindowQuery query) = 0;
  // Any thread but the I/O pool's. The window's current state as the desktop reports it; off the
  // main thread it blocks until the main thread answers.
  virtual Result<WindowInfo> window_info(const std::string& label) = 0;
  // Any thread. Whether one of the program's windows has the keyboard focus.
  virtual bool application_active() = 0;
  // Any thread. The user acted on something the window's page is told of (a click on its
  // notification): for the next 5 s that page may bring windows forward, as after the user's own
  // input in it, although another application is active.
  virtual void grant_user_activation(const std::string& label) = 0;
  // Any thread.
  virtual Result<void> eval_in_window(const std::string& label, const std::string& script) = 0;
  // Any thread. A DOM CustomEvent named `name` on the window's page, its `detail` the text
  // `detail` as it stands: passed to the page as data, never as script text.
  virtual Result<void> dispatch_dom_event(const std::string& label, const std::string& name,
                                          const std::string& detail) = 0;
  // Any thread. Delivers a framework event to every page that listens for it.
  virtual Result<void> emit_to_pages(const std::string& name, const std::string& payload_json) = 0;
  // Any thread. The same, and then `taken` runs once every page it reached has handled the event
  // or let it go, on whichever thread learns it: with true when a page handled it or none
  // listened, with false when every page it reached let it go unread (a new document, a closed
  // window). Never when the call fails, and not when the event loop ends first. `taken` must not
  // throw.
  virtual Result<void> emit_to_pages_then(const std::string& name, const std::string& payload_json,
                                          std::function<void(bool handled)> taken) = 0;
  // Any thread. Delivers a framework event to the page of one window, when it listens for it.
  virtual Result<void> emit_to_window(const std::string& label, const std::string& name,
                                      const std::string& payload_json) = 0;

  // Any thread.
  virtual Result<void> create_tray(const TraySpec& spec) = 0;
  virtual Result<void> register_global_shortcut(const GlobalShortcut& shortcut) = 0;

  // Any thread.
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> open_path(const std::string& path) = 0;
  virtual Result<void> reveal_path(const std::string& path) = 0;
  // Any thread but the I/O pool's; blocking calls to the desktop's notification service.
  // `show_notification` answers the id the service gave the notification.
  virtual Result<std::uint32_t> show_notification(const NotificationSpec& spec) = 0;
  virtual Result<void> close_notification(std::uint32_t id) = 0;
  virtual bool notification_service_available() = 0;
  // Any thread but the I/O pool's; off the main thread it blocks until the main thread answers. The
  // stand-in when the service refuses: title and body as the tray icon's message, no click. Fails
  // when no tray icon is visible.
  virtual Result<void> show_fallback_notification(const std::string& title,
                                                  const std::string& body) = 0;
  // Images from outside cost time and memory by their pixels, whatever their bytes: one larger
  // than this is never decoded.
  static constexpr std::uint64_t kMaxImagePixels = 2048 * 2048;
  // Why an image of `size` is not decoded, or nothing when it may be.
  static std::optional<std::string> oversized_image(const ImageSize& size) {
    if (size.pixels() <= kMaxImagePixels) return std::nullopt;
    return "an image of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " pixels, more than " + std::to_string(kMaxImagePixels);
  }
  // A PNG or JPEG image's size, read from its header alone; anything else fails. Any thread.
  virtual Result<ImageSize> image_size(std::string_view bytes) = 0;
  // Decodes a PNG or JPEG image of at most kMaxImagePixels, at the size that fits a square of
  // `max_side` pixels; anything else fails. Any thread; it takes a while (the blocking pool).
  virtual Result<Image> decode_image(std::string_view bytes, std::uint32_t max_side) = 0;

  // Any thread.
  virtual std::optional<std::string> config_dir() = 0;    // the user's roaming configuration folder
  virtual std::optional<std::string> download_dir() = 0;  // the user's download folder

  // Any thread: a mirror of the screens, refreshed on the main thread when they change.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Main only; physical pixels.
  virtual Position cursor_position() = 0;

  // Main only (elsewhere it fails). `first` when this is the first instance; a later one hands its
  // arguments to the first and gets `handed_over` once the first has answered that it took them,
  // or `turned_away` when the running one refused them (or they are too long to hand over). A
  // start whose hand-over is not answered in 2 s takes the single instance over and gets `first`.
  // The single instance is let go when the event loop has returned, before the application ends.
  virtual Result<InstanceRole> acquire_single_instance(const std::string& name,
                                                       const std::vector<std::string>& args) = 0;
  // Any thread. The restart generation this process was started with (0 for a start by the user;
  // see restart_schedule.hpp).
  virtual std::uint32_t restart_generation() = 0;
  // Main only (elsewhere it fails). Starts the program again with the arguments it was started
  // with, having released the single instance to the new process, and ends this one with exit code
  // 0; the new process starts once this one has released everything it holds, with `generation`
  // as its restart generation. On failure nothing ends and this process stays the running
  // instance.
  virtual Result<void> restart(std::uint32_t generation) = 0;
};

}  // namespace qor::fw
