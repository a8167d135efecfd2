/*
 * Passes notification calls to a session bus client that exists once start() has run, and offers
 * the tray's message as a fallback. Calls made before that fail with an error instead of waiting.
 * The fallback runs on the main thread: directly when called there, otherwise as a posted job
 * whose result comes back through a future.
 */
#include "framework/qt/qt_notifications.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "framework/qt/desktop_notifications.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/qt_tray.hpp"

namespace qor::fw::qt {

QtNotifications::QtNotifications(QApplication& app, QtTray& tray, MainThreadJobs& jobs)
    : app_(app), tray_(tray), jobs_(jobs) {}

void QtNotifications::start() {
  notifications_ = new DesktopNotifications(&app_);
}

Result<std::uint32_t> QtNotifications::show(const NotificationSpec& spec) {
  if (!notifications_) return fail("no notification service");
  return notifications_->show(spec);
}

Result<void> QtNotifications::close(std::uint32_t id) {
  if (!notifications_) return fail("no notification service");
  return notifications_->close(id);
}

bool QtNotifications::available() {
  return notifications_ && notifications_->available();
}

Result<void> QtNotifications::show_fallback(const std::string& title, const std::string& body) {
  static constexpr const char* kNoTray = "no tray icon is visible";
  if (!tray_.has_tray()) return fail(kNoTray);
  const auto qtitle = QString::fromStdString(title);
  const auto qbody = QString::fromStdString(body);
  // Waiting here would block the very thread that has to run the job.
  if (on_main_thread()) return tray_.show_message(qtitle, qbody) ? Result<void>{} : fail(kNoTray);
  // Whether the tray shows is known on the main thread only; wait there a short while.
  auto shown = std::make_shared<std::promise<Result<bool>>>();
  auto answer = shown->get_future();
  // The job can run after the wait below has given up, so it holds its own copies of the texts and
  // shares the promise.
  jobs_.post([this, shown, qtitle, qbody] { shown->set_value(tray_.show_message(qtitle, qbody)); });
  const auto shown_now =
      answer_from_main(answer, std::chrono::seconds(2), "the tray did not answer");
  // Two failures are kept apart: no answer within two seconds, and an answer of false because the
  // tray showed nothing.
  if (!shown_now) return fail(shown_now.error());
  return *shown_now ? Result<void>{} : fail(kNoTray);
}

void QtNotifications::refuse_calls() {
  if (notifications_) notifications_->refuse_calls();
}

Result<ImageSize> QtNotifications::image_size(std::string_view bytes) {
  return notification_image_size(bytes);
}

Result<Image> QtNotifications::decode_image(std::string_view bytes, std::uint32_t max_side) {
  return decode_notification_image(bytes, max_side);
}

}  // namespace qor::fw::qt
