#include <chrono>
#include <future>
#include <memory>

#include "framework/qt/desktop_notifications.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/qt_platform.hpp"

namespace qor::fw::qt {

Result<std::uint32_t> QtPlatform::show_notification(const NotificationSpec& spec) {
  if (!notifications_) return fail("no notification service");
  return notifications_->show(spec);
}

Result<void> QtPlatform::close_notification(std::uint32_t id) {
  if (!notifications_) return fail("no notification service");
  return notifications_->close(id);
}

bool QtPlatform::notification_service_available() {
  return notifications_ && notifications_->available();
}

Result<void> QtPlatform::show_fallback_notification(const std::string& title,
                                                    const std::string& body) {
  static constexpr const char* kNoTray = "no tray icon is visible";
  if (!tray_.has_tray()) return fail(kNoTray);
  const auto qtitle = QString::fromStdString(title);
  const auto qbody = QString::fromStdString(body);
  if (on_main_thread()) return tray_.show_message(qtitle, qbody) ? Result<void>{} : fail(kNoTray);
  // Whether the tray shows is known on the main thread only; wait there a short while.
  auto shown = std::make_shared<std::promise<Result<bool>>>();
  auto answer = shown->get_future();
  jobs_.post([this, shown, qtitle, qbody] { shown->set_value(tray_.show_message(qtitle, qbody)); });
  const auto shown_now =
      answer_from_main(answer, std::chrono::seconds(2), "the tray did not answer");
  if (!shown_now) return fail(shown_now.error());
  return *shown_now ? Result<void>{} : fail(kNoTray);
}

Result<ImageSize> QtPlatform::image_size(std::string_view bytes) {
  return notification_image_size(bytes);
}

Result<Image> QtPlatform::decode_image(std::string_view bytes, std::uint32_t max_side) {
  return decode_notification_image(bytes, max_side);
}

}  // namespace qor::fw::qt
