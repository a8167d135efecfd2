#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/core/platform/focus_grant.hpp"
#include "framework/core/platform/platform.hpp"
#include "framework/qt/app_window.hpp"
#include "framework/qt/window_mirror.hpp"

class QApplication;
class QWebEngineProfile;
class QWebEnginePage;

namespace qor::fw::qt {

class MainThreadJobs;

// The program's windows by label: building them, their operations, queries, scripts and events
// into their pages, and what they report back to the host.
//
// Any thread: every call but those below. Operations and scripts run on the main thread in the
// order issued (at once when issued there); queries read the mirror and never wait, but info(),
// which off the main thread waits for the main thread's answer (never on an I/O pool thread).
// Main only: attach(), window(), window_of_page(), closing(), hide_all(), close_all().
class QtWindows {
 public:
  // Watches whether `app` is the active application; posts through `jobs`; builds each window's
  // page in the profile `profile` answers (on the main thread). The first two outlive this.
  QtWindows(QApplication& app, MainThreadJobs& jobs, std::function<QWebEngineProfile*()> profile);
  QtWindows(const QtWindows&) = delete;
  QtWindows& operator=(const QtWindows&) = delete;

  void attach(PlatformHost& host) { host_ = &host; }

  Result<void> create(const WindowSpec& spec);
  bool exists(const std::string& label) const;
  std::vector<std::string> labels() const;
  Result<void> send_message(const std::string& label, const WindowOp& op);
  Result<bool> query(const std::string& label, WindowQuery query) const;
  Result<WindowInfo> info(const std::string& label);
  bool application_active() const;
  void grant_user_activation(const std::string& label);
  // The activation token of the start being served, used by the operations it asks for that
  // bring a window forward; empty once it is served. Main only.
  void set_start_activation_token(std::string token) { start_activation_token_ = std::move(token); }
  Result<void> eval(const std::string& label, const std::string& script);
  Result<void> dispatch_dom_event(const std::string& label, const std::string& name,
                                  const std::string& detail);
  Result<void> emit_to_pages(const std::string& name, const std::string& payload_json);
  Result<void> emit_to_pages_then(const std::string& name, const std::string& payload_json,
                                  std::function<void(bool handled)> taken);
  Result<void> emit_to_window(const std::string& label, const std::string& name,
                              const std::string& payload_json);

  // Null when absent.
  AppWindow* window(const std::string& label) const;
  AppWindow* window_of_page(const QWebEnginePage* page) const;
  // True once close_all() has begun: nothing more is reported to the host.
  bool closing() const { return closing_; }
  void hide_all();
  void close_all();

 private:
  void build(const WindowSpec& spec);
  // Carries out an operation on the main thread, or only asks for attention where its focus
  // grant does not hold.
  Result<void> apply_granted(AppWindow& target, const WindowOp& op);
  // What is true now for a window operation under `grant`.
  FocusFacts focus_facts(const FocusGrant& grant) const;
  QString page_api_script();

  MainThreadJobs& jobs_;
  const std::function<QWebEngineProfile*()> profile_;
  PlatformHost* host_ = nullptr;

  // Main only.
  std::map<std::string, AppWindow*> windows_;
  QString page_api_script_;
  bool closing_ = false;

  // Read from any thread.
  WindowMirror mirror_;
  std::atomic<bool> application_active_{false};
  std::string start_activation_token_;
};

}  // namespace qor::fw::qt
