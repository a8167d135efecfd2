#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "framework/core/platform/platform.hpp"
#include "framework/qt/notification_callbacks.hpp"

class QDBusMessage;

namespace qor::fw::qt {

// A PNG or JPEG image's size from its header; any thread.
Result<ImageSize> notification_image_size(std::string_view bytes);
// Decodes a PNG or JPEG image of at most Platform::kMaxImagePixels, scaled to fit `max_side`; any
// thread.
Result<Image> decode_notification_image(std::string_view bytes, std::uint32_t max_side);

// Notifications through org.freedesktop.Notifications on the session bus. Each carries a "default"
// action (what a click on it triggers) besides its own; the server's ActionInvoked and
// NotificationClosed signals reach the notification's callbacks on the main thread. The body is
// plain text: escaped for a server that reads markup in it.
class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  // Lives on the main thread; subscribes to the server's signals.
  explicit DesktopNotifications(QObject* parent);

  // Callable from any thread but the I/O pool's: blocking D-Bus calls with a short time limit.
  Result<std::uint32_t> show(const NotificationSpec& spec);
  Result<void> close(std::uint32_t id);
  // True when a notification server answers GetServerInformation.
  bool available();
  // From now on every call fails at once: the program's end waits for no server beyond the calls
  // already under way. Any thread.
  void refuse_calls();

 private slots:
  void on_action_invoked(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  // Every call to the server goes through here.
  QDBusMessage call(const QDBusMessage& message);
  bool server_reads_markup();

  std::atomic<bool> refused_{false};
  NotificationCallbacks callbacks_;
};

}  // namespace qor::fw::qt
