#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/platform/platform.hpp"
#include "framework/core/platform/window_state.hpp"

namespace qor::fw::testing {

// A Platform for unit tests: carries nothing out on a screen, records what is asked of it, and lets
// a test raise the events a desktop would (menus, tray, shortcuts, downloads, second starts). Its
// calls that wait on the desktop check, as the desktop's do, that no I/O pool thread makes them.
class FakePlatform : public Platform {
 public:
  struct Window : WindowState {
    WindowSpec spec;
    std::vector<std::string> ops;  // "show", "navigate https://...", ...
    // What the window is now, after the operations (spec keeps what it was created with).
    std::string title;
    Size size;
    Position position;
    bool decorated = true;
    bool resizable = true;
    bool always_on_top = false;
    bool maximized = false;
    bool fullscreen = false;
    double zoom = 1.0;
    bool user_activation = false;  // a click or key of the user in the page a moment ago
    // Granted by grant_user_activation: outlasts the user turning to another application.
    bool granted_activation = false;
  };

  // --- set by tests to make a call fail with that text ---
  std::optional<std::string> fail_create_window;
  std::optional<std::string> fail_tray;
  std::optional<std::string> fail_shortcut;
  std::optional<std::string> fail_open;
  std::optional<std::string> fail_notification;
  std::optional<std::string> fail_fallback_notification;
  bool notification_service = true;
  // What decode_image answers for any bytes; unset, every image is unreadable.
  std::optional<Image> decoded_image;
  // What image_size answers for any bytes; unset, the size of decoded_image.
  std::optional<ImageSize> image_header;
  std::optional<std::string> fail_emit;
  std::optional<std::string> fail_restart;
  // The restart generation this "process" was started with.
  std::uint32_t started_generation = 0;
  std::vector<Monitor> monitor_list{Monitor{"fake-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  Position cursor{100, 100};
  double scale_factor = 1.0;  // of every window
  std::optional<std::string> config_folder = "/tmp/qor-fake-config";
  std::optional<std::string> download_folder = "/tmp/qor-fake-downloads";

  // --- Platform ---
  void attach(PlatformHost& host) override;
  int run_event_loop() override;
  void exit(int code) override;
  void post_to_main(std::function<void()> job) override;
  void give_back_freed_memory() override { ++memory_given_back_; }
  // How often freed memory was to be given back.
  int memory_given_back() const { return memory_given_back_; }
  Result<void> create_window(const WindowSpec& spec) override;
  bool window_exists(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Result<void> send_window_message(const std::string& label, const WindowOp& op) override;
  Result<bool> query_window(const std::string& label, WindowQuery query) override;
  Result<WindowInfo> window_info(const std::string& label) override;
  // True while a window is focused, shown and not minimised.
  bool application_active() override;
  void grant_user_activation(const std::string& label) override;
  Result<void> eval_in_window(const std::string& label, const std::string& script) override;
  Result<void> dispatch_dom_event(const std::string& label, const std::string& name,
                                  const std::string& detail) override;
  Result<void> emit_to_pages(const std::string& name, const std::string& payload_json) override;
  Result<void> emit_to_pages_then(const std::string& name, const std::string& payload_json,
                                  std::function<void(bool handled)> taken) override;
  Result<void> emit_to_window(const std::string& label, const std::string& name,
                              const std::string& payload_json) override;
  Result<void> create_tray(const TraySpec& spec) override;
  Result<void> register_global_shortcut(const GlobalShortcut& shortcut) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> open_path(const std::string& path) override;
  Result<void> reveal_path(const std::string& path) override;
  Result<std::uint32_t> show_notification(const NotificationSpec& spec) override;
  Result<void> close_notification(std::uint32_t id) override;
  bool notification_service_available() override;
  Result<void> show_fallback_notification(const std::string& title,
                                          const std::string& body) override;
  Result<ImageSize> image_size(std::string_view bytes) override;
  Result<Image> decode_image(std::string_view bytes, std::uint32_t max_side) override;
  std::optional<std::string> config_dir() override { return config_folder; }
  std::optional<std::string> download_dir() override { return download_folder; }
  std::vector<Monitor> monitors() override { return monitor_list; }
  std::optional<Monitor> primary_monitor() override;
  Position cursor_position() override { return cursor; }
  Result<InstanceRole> acquire_single_instance(const std::string& name,
                                               const std::vector<std::string>& args) override;
  std::uint32_t restart_generation() override { return started_generation; }
  Result<void> restart(std::uint32_t generation) override;

  // --- what was asked (copies, safe from any thread) ---
  std::optional<Window> window(const std::string& label) const;
  std::vector<std::string> created_labels() const;
  // Every operation as (label, op), also of windows gone since.
  std::vector<std::pair<std::string, std::string>> op_log() const;
  std::vector<std::pair<std::string, std::string>> evals() const;
  struct DomEvent {
    std::string label, name, detail;
    bool operator==(const DomEvent&) const = default;
  };
  std::vector<DomEvent> dom_events() const;
  std::vector<std::pair<std::string, std::string>> page_events() const;
  struct WindowPageEvent {
    std::string label;
    std::string name;
    std::string payload_json;
  };
  std::vector<WindowPageEvent> window_page_events() const;
  int restarts() const;
  std::vector<std::uint32_t> restart_generations() const;  // handed to each restart, in order
  std::vector<TraySpec> trays() const;
  std::vector<GlobalShortcut> shortcuts() const;
  std::vector<std::string> opened() const;                    // "url ...", "path ...", "reveal ..."
  std::vector<NotificationSpec> notifications() const;        // in the order shown, ids from 1
  std::vector<std::uint32_t> shown_notification_ids() const;  // still on the desktop
  std::vector<std::pair<std::string, std::string>> fallback_notifications() const;
  std::vector<std::string> images_decoded() const;  // the bytes decode_image was given
  std::optional<int> exit_code() const;
  bool ready_called() const;

  // --- the pace of the pages ---
  // From now on page events are recorded but reported taken only on release, as a busy main
  // thread would.
  void hold_deliveries();
  // Reports the held events handled, or let go unread, in order, and stops holding.
  void release_deliveries(bool handled = true);

  // --- events a desktop would raise ---
  PlatformHost& host() { return *host_; }
  // Answers whether a listener kept the window; a window not kept is gone afterwards.
  bool request_close(const std::string& label);
  // The user picks an action of a shown notification, or dismisses it; false for an unknown id.
  bool invoke_notification_action(std::uint32_t id, const std::string& action_id);
  bool dismiss_notification(std::uint32_t id);
  // The user clicks or types in the window's page.
  void give_user_activation(const std::string& label);
  // The user goes to another application: no window keeps the focus or a user activation.
  void focus_another_application();

 private:
  bool application_active_locked() const;
  // The operation as the focus decision lets it run.
  WindowOp granted(const Window& target, const WindowOp& op) const;

  mutable std::mutex mutex_;
  PlatformHost* host_ = nullptr;
  std::map<std::string, Window> windows_;
  std::vector<std::string> created_;
  std::vector<std::pair<std::string, std::string>> op_log_;
  std::vector<std::pair<std::string, std::string>> evals_;
  std::vector<DomEvent> dom_events_;
  std::vector<std::pair<std::string, std::string>> page_events_;
  std::vector<WindowPageEvent> window_page_events_;
  bool holding_deliveries_ = false;
  std::vector<std::function<void(bool)>> held_deliveries_;
  std::atomic<int> memory_given_back_{0};
  std::vector<std::uint32_t> restart_generations_;
  std::vector<TraySpec> trays_;
  std::vector<GlobalShortcut> shortcuts_;
  std::vector<std::string> opened_;
  std::vector<NotificationSpec> notifications_;
  std::map<std::uint32_t, NotificationSpec> shown_notifications_;
  std::vector<std::pair<std::string, std::string>> fallback_notifications_;
  std::vector<std::string> images_decoded_;
  std::optional<int> exit_code_;
  bool ready_ = false;
};

}  // namespace qor::fw::testing
