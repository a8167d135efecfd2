#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/platform/platform.hpp"

class QApplication;

namespace qor::fw::qt {

class DesktopNotifications;
class MainThreadJobs;
class QtTray;

// Desktop notifications over the session bus, with the tray's message as their stand-in, and the
// decoding of their images.
//
// Any thread but the I/O pool's (they block): show(), close(), available(), show_fallback() (off
// the main thread it waits for the tray's answer). Any thread: refuse_calls(), image_size(),
// decode_image(). Main only: start().
class QtNotifications {
 public:
  // The bus client is a child of `app`; the stand-in shows on `tray`, asked through `jobs`. All
  // three outlive this.
  QtNotifications(QApplication& app, QtTray& tray, MainThreadJobs& jobs);
  QtNotifications(const QtNotifications&) = delete;
  QtNotifications& operator=(const QtNotifications&) = delete;

  // Subscribes to the notification server's signals; until then every call fails.
  void start();
  Result<std::uint32_t> show(const NotificationSpec& spec);
  Result<void> close(std::uint32_t id);
  bool available();
  Result<void> show_fallback(const std::string& title, const std::string& body);
  // From now on every call to the server fails at once.
  void refuse_calls();

  static Result<ImageSize> image_size(std::string_view bytes);
  static Result<Image> decode_image(std::string_view bytes, std::uint32_t max_side);

 private:
  QApplication& app_;
  QtTray& tray_;
  MainThreadJobs& jobs_;
  DesktopNotifications* notifications_ = nullptr;  // a child of app_, made by start()
};

}  // namespace qor::fw::qt
