#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "framework/core/platform.hpp"

namespace qor::fw::qt {

// Notifications through org.freedesktop.Notifications on the session bus. Each carries a "default"
// action (what a click on it triggers); a click comes back as the notification's activation tag.
class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  using Activated = std::function<void(const std::string& tag)>;
  // Lives on the main thread; subscribes to the server's ActionInvoked signal.
  DesktopNotifications(Activated on_activated, QObject* parent);

  // Callable from any thread: a blocking D-Bus call with a short time limit.
  Result<void> show(const NotificationSpec& spec);

 private slots:
  void on_action_invoked(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  Activated on_activated_;
  std::mutex mutex_;
  std::map<uint, std::string> tags_;  // notification id -> activation tag
};

}  // namespace qor::fw::qt
