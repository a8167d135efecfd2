#include "framework/qt/desktop_notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace qor::fw::qt {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

DesktopNotifications::DesktopNotifications(Activated on_activated, QObject* parent)
    : QObject(parent), on_activated_(std::move(on_activated)) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

Result<void> DesktopNotifications::show(const NotificationSpec& spec) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail("no session bus");
  auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  message << QString::fromStdString(spec.app_id) << uint(0) << QString()
          << QString::fromStdString(spec.title) << QString::fromStdString(spec.body)
          << QStringList{"default", "Open"} << QVariantMap{} << int(-1);
  const QDBusReply<uint> reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) return fail(reply.error().message().toStdString());
  std::lock_guard lock(mutex_);
  tags_[reply.value()] = spec.activation_tag;
  return {};
}

void DesktopNotifications::on_action_invoked(uint id, const QString& action) {
  if (action != QLatin1String("default")) return;
  std::string tag;
  {
    std::lock_guard lock(mutex_);
    const auto it = tags_.find(id);
    if (it == tags_.end()) return;
    tag = it->second;
  }
  on_activated_(tag);
}

void DesktopNotifications::on_closed(uint id, uint) {
  std::lock_guard lock(mutex_);
  tags_.erase(id);
}

}  // namespace qor::fw::qt
