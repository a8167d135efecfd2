#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"
#include "framework/core/dispatch/command.hpp"

// What pages may ask of the desktop's notifications: sizes of what one notification carries and
// how many the program shows in a while.
namespace qor::fw::notification {

inline constexpr std::size_t kMaxTitleBytes = 4 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Ids and names the page keeps with a notification or its actions.
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxExtraBytes = 64 * 1024;  // `extra`, as JSON text
// The image a page sends as the icon, decoded from base64; it is shown at most this many pixels
// on a side.
inline constexpr std::size_t kMaxIconImageBytes = 512 * 1024;
inline constexpr std::uint32_t kIconImageSide = 256;

// A burst as large as the largest batch, then a steady rate.
inline constexpr double kBurst = 32;
inline constexpr double kPerSecond = 2;

// The program's allowance of notifications, shared by every plugin that shows them: a bucket that
// holds kBurst and refills at kPerSecond. Safe from any thread.
class NotificationBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit NotificationBudget(Clock clock = std::chrono::steady_clock::now);

  // Takes `count` notifications, all or none; false when the budget does not hold them.
  bool take(std::size_t count);

 private:
  std::mutex mutex_;
  Clock clock_;
  double available_ = kBurst;
  std::chrono::steady_clock::time_point refilled_;
};

// The application's budget, made on first use.
std::shared_ptr<NotificationBudget> notification_budget(const ApplicationHandle& app);

// Takes `count` from the application's budget, else the error the page gets.
Result<void> take_from_budget(const ApplicationHandle& app, std::size_t count);

// The argument error for a value of `key` past `max` bytes.
Result<void> check_length(const CommandCall& call, std::string_view key, std::size_t size,
                          std::size_t max);
// The same, and for a text holding a NUL, at which the desktop's message bus would cut it.
Result<void> check_text(const CommandCall& call, std::string_view key, std::string_view text,
                        std::size_t max);

}  // namespace qor::fw::notification
