#include "framework/qt/desktop_notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include "framework/core/log.hpp"

namespace qor::fw::qt {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kClickLabel = "Open";
// A server that never reports closing would otherwise grow the table without end.
constexpr std::size_t kMaxTracked = 512;

QDBusMessage method_call(const char* method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

QString dbus_failure(const QDBusError& error) {
  return error.message().isEmpty() ? error.name() : error.message();
}

// A callback of outside code on the event loop: nothing may escape into Qt.
template <class Call>
void run_guarded(const char* what, Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log_record(LogLevel::Error, "notification", std::string(what) + " failed: " + e.what());
  } catch (...) {
    log_record(LogLevel::Error, "notification", std::string(what) + " failed");
  }
}

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

Result<std::uint32_t> DesktopNotifications::show(const NotificationSpec& spec) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail("no session bus");
  QStringList actions{kNotificationClick, kClickLabel};
  for (const auto& action : spec.actions) {
    actions << QString::fromStdString(action.id) << QString::fromStdString(action.title);
  }
  QVariantMap hints;
  if (spec.silent) hints.insert("suppress-sound", true);
  auto message = method_call("Notify");
  message << QString::fromStdString(spec.app_id) << uint(spec.replaces_id)
          << QString::fromStdString(spec.icon) << QString::fromStdString(spec.title)
          << QString::fromStdString(spec.body) << actions << hints << int(-1);
  const QDBusReply<uint> reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) return fail(dbus_failure(reply.error()).toStdString());
  const std::uint32_t id = reply.value();
  std::lock_guard lock(mutex_);
  callbacks_[id] = Callbacks{spec.on_action, spec.on_closed};
  if (callbacks_.size() > kMaxTracked) callbacks_.erase(callbacks_.begin());
  return id;
}

Result<void> DesktopNotifications::close(std::uint32_t id) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail("no session bus");
  auto message = method_call("CloseNotification");
  message << uint(id);
  const QDBusReply<void> reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) return fail(dbus_failure(reply.error()).toStdString());
  return {};
}

bool DesktopNotifications::available() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QDBusMessage reply =
      bus.call(method_call("GetServerInformation"), QDBus::Block, kCallTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

void DesktopNotifications::on_action_invoked(uint id, const QString& action) {
  std::function<void(std::uint32_t, const std::string&)> on_action;
  {
    std::lock_guard lock(mutex_);
    const auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    on_action = it->second.on_action;
  }
  if (on_action) run_guarded("action", [&] { on_action(id, action.toStdString()); });
}

void DesktopNotifications::on_closed(uint id, uint) {
  std::function<void(std::uint32_t)> on_closed;
  {
    std::lock_guard lock(mutex_);
    const auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    on_closed = std::move(it->second.on_closed);
    callbacks_.erase(it);
  }
  if (on_closed) run_guarded("close", [&] { on_closed(id); });
}

}  // namespace qor::fw::qt
