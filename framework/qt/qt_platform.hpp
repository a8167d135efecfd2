#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/platform/platform.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/qt_downloads.hpp"
#include "framework/qt/qt_monitors.hpp"
#include "framework/qt/qt_notifications.hpp"
#include "framework/qt/qt_tray.hpp"
#include "framework/qt/qt_windows.hpp"

class QApplication;
class QWebEngineProfile;

namespace qor::fw::qt {

class AppSchemeHandler;
class InstanceSocket;
class X11ShortcutGrabber;

// The desktop platform on Qt Widgets + Qt WebEngine. Create it on the thread that will run the
// event loop, before anything else of Qt: it prepares the process for Qt WebEngine, registers the
// application's scheme and creates the QApplication.
//
// It routes each call to the part that runs its job (QtWindows, QtTray, QtNotifications,
// QtDownloads, QtMonitors; each header says which of its calls are any-thread and which main-only)
// and keeps what they share: the QApplication, the jobs posted to the main thread, the web profile.
// Besides, it owns the signals that end the program, the single instance, the global shortcuts,
// opening and revealing, and the restart (qt_restart.cpp).
//
// Window operations and script evaluations may come from any thread: they run on the main thread
// in the order issued (at once when issued there). Queries read a mirror of each window's state,
// updated by the window and by each operation as issued, and never wait for the main thread; only
// window_info and show_fallback_notification do, off the main thread (never on an I/O pool thread).
class QtPlatform final : public Platform {
 public:
  QtPlatform(int& argc, char** argv);
  ~QtPlatform() override;

  void attach(PlatformHost& host) override;
  int run_event_loop() override;
  void exit(int code) override;
  void post_to_main(std::function<void()> job) override;
  void give_back_freed_memory() override;

  Result<void> create_window(const WindowSpec& spec) override { return windows_.create(spec); }
  bool window_exists(const std::string& label) override { return windows_.exists(label); }
  std::vector<std::string> window_labels() override { return windows_.labels(); }
  Result<void> send_window_message(const std::string& label, const WindowOp& op) override {
    return windows_.send_message(label, op);
  }
  Result<bool> query_window(const std::string& label, WindowQuery query) override {
    return windows_.query(label, query);
  }
  Result<WindowInfo> window_info(const std::string& label) override { return windows_.info(label); }
  bool application_active() override { return windows_.application_active(); }
  void grant_user_activation(const std::string& label) override {
    windows_.grant_user_activation(label);
  }
  Result<void> eval_in_window(const std::string& label, const std::string& script) override {
    return windows_.eval(label, script);
  }
  Result<void> dispatch_dom_event(const std::string& label, const std::string& name,
                                  const std::string& detail) override {
    return windows_.dispatch_dom_event(label, name, detail);
  }
  Result<void> emit_to_pages(const std::string& name, const std::string& payload_json) override {
    return windows_.emit_to_pages(name, payload_json);
  }
  Result<void> emit_to_pages_then(const std::string& name, const std::string& payload_json,
                                  std::function<void(bool handled)> taken) override {
    return windows_.emit_to_pages_then(name, payload_json, std::move(taken));
  }
  Result<void> emit_to_window(const std::string& label, const std::string& name,
                              const std::string& payload_json) override {
    return windows_.emit_to_window(label, name, payload_json);
  }

  Result<void> create_tray(const TraySpec& spec) override { return tray_.create(spec); }
  Result<void> register_global_shortcut(const GlobalShortcut& shortcut) override;

  Result<void> open_url(const std::string& url) override;
  Result<void> open_path(const std::string& path) override;
  Result<void> reveal_path(const std::string& path) override;
  Result<std::uint32_t> show_notification(const NotificationSpec& spec) override {
    return notifications_.show(spec);
  }
  Result<void> close_notification(std::uint32_t id) override { return notifications_.close(id); }
  bool notification_service_available() override { return notifications_.available(); }
  Result<void> show_fallback_notification(const std::string& title,
                                          const std::string& body) override {
    return notifications_.show_fallback(title, body);
  }
  Result<ImageSize> image_size(std::string_view bytes) override {
    return QtNotifications::image_size(bytes);
  }
  Result<Image> decode_image(std::string_view bytes, std::uint32_t max_side) override {
    return QtNotifications::decode_image(bytes, max_side);
  }

  std::optional<std::string> config_dir() override;
  std::optional<std::string> download_dir() override { return QtDownloads::download_dir(); }

  std::vector<Monitor> monitors() override { return monitors_.monitors(); }
  std::optional<Monitor> primary_monitor() override { return monitors_.primary_monitor(); }
  Position cursor_position() override { return monitors_.cursor_position(); }

  Result<InstanceRole> acquire_single_instance(const std::string& name,
                                               const std::vector<std::string>& args) override;
  std::uint32_t restart_generation() override { return start_command_.restart_generation; }
  Result<void> restart(std::uint32_t generation) override;

  // The window of a label, for tools that drive Qt directly (main thread only; null when absent).
  AppWindow* window(const std::string& label) const { return windows_.window(label); }

 private:
  // How this process was started, taken before Qt removes its own options from the arguments.
  struct StartCommand {
    QString program;
    QStringList args;
    QString folder;
    std::uint32_t restart_generation = 0;
    // What the desktop gave this start to bring a window forward with (XDG_ACTIVATION_TOKEN, or
    // DESKTOP_STARTUP_ID on X11): handed over with the arguments by a second start.
    std::string activation_token;
  };
  static StartCommand start_command_of(int argc, char** argv);
  // Starts this program again as it was started, with the restart generation given; called once
  // this process has let Qt go.
  void start_again(std::uint32_t generation) const;

  void end_on_signals();
  // Ends the event loop; main only.
  void exit_now(int code);
  void teardown();
  QWebEngineProfile* profile();

  const StartCommand start_command_;
  // Set by restart(): the new process starts once this one has shut its web engine down, so the
  // two never share the profile; it gets this restart generation.
  std::optional<std::uint32_t> restart_when_gone_;
  std::unique_ptr<QApplication> app_;
  // Holds the single-instance lock for as long as it exists: past the QApplication and the web
  // profile, so no start runs as the program while this process still has them.
  std::unique_ptr<InstanceSocket> instance_socket_;
  // Every job this platform posts to the main thread; closed by teardown().
  MainThreadJobs jobs_;
  PlatformHost* host_ = nullptr;
  // The parts: each is built after the QApplication, the jobs and the parts it uses, and destroyed
  // before them. Teardown deletes their Qt objects while all of them still exist.
  QtMonitors monitors_;
  QtTray tray_;
  QtNotifications notifications_;  // shows its stand-in on tray_
  QtWindows windows_;
  QtDownloads downloads_;  // finds a download's window in windows_

  // Main thread only.
  QWebEngineProfile* profile_ = nullptr;
  AppSchemeHandler* scheme_handler_ = nullptr;
  std::unique_ptr<X11ShortcutGrabber> shortcuts_;
  bool tearing_down_ = false;
};

}  // namespace qor::fw::qt
