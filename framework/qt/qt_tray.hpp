#pragma once

#include <QString>
#include <atomic>
#include <map>
#include <string>

#include "framework/core/platform/platform.hpp"

class QApplication;
class QSystemTrayIcon;

namespace qor::fw::qt {

class MainThreadJobs;

// The notification-area icons and their menus, by id; a menu item's click reaches the host.
//
// Any thread: create() (built on the main thread in the order issued), has_tray(). Main only:
// attach(), show_message(), remove_all().
class QtTray {
 public:
  // The icons are children of `app`; they are built through `jobs`. Both outlive this.
  QtTray(QApplication& app, MainThreadJobs& jobs);
  QtTray(const QtTray&) = delete;
  QtTray& operator=(const QtTray&) = delete;

  void attach(PlatformHost& host) { host_ = &host; }
  Result<void> create(const TraySpec& spec);
  // Whether an icon was ever built.
  bool has_tray() const { return has_tray_; }
  // The message on the first visible icon; false when none shows.
  bool show_message(const QString& title, const QString& body);
  void remove_all();

 private:
  void build(const TraySpec& spec);

  QApplication& app_;
  MainThreadJobs& jobs_;
  PlatformHost* host_ = nullptr;
  std::map<std::string, QSystemTrayIcon*> trays_;  // main only
  std::atomic<bool> has_tray_{false};
};

}  // namespace qor::fw::qt
