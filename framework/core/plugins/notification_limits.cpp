/*
 * Holds pages to an allowance of notifications and to sizes of their texts. take_from_budget
 * spends from the application's NotificationBudget, a token bucket refilled by elapsed time
 * whenever it is asked, with no timer; check_length and check_text bound single arguments and hold
 * no state.
 */
#include "framework/core/plugins/notification_limits.hpp"

#include <algorithm>
#include <string>

#include "framework/core/dispatch/command_args.hpp"

namespace qor::fw::notification {

// Reads clock_ and not the parameter, which has been moved from; this relies on clock_ being
// declared before refilled_.
NotificationBudget::NotificationBudget(Clock clock)
    : clock_(std::move(clock)), refilled_(clock_()) {}

bool NotificationBudget::take(std::size_t count) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  const std::chrono::duration<double> elapsed = now - refilled_;
  if (elapsed.count() > 0) {
    available_ = std::min(kBurst, available_ + elapsed.count() * kPerSecond);
    refilled_ = now;
  }
  // A refusal costs nothing: 1.5 seconds after a full burst of 32 the bucket holds 3, so a take of
  // 4 fails and a take of 3 still passes.
  if (static_cast<double>(count) > available_) return false;
  available_ -= static_cast<double>(count);
  return true;
}

std::shared_ptr<NotificationBudget> notification_budget(const ApplicationHandle& app) {
  // The first to ask makes it; a budget managed earlier (a test's clock) wins.
  app.manage_shared_state(std::make_shared<NotificationBudget>());
  return app.required_state<NotificationBudget>();
}

Result<void> take_from_budget(const ApplicationHandle& app, std::size_t count) {
  if (notification_budget(app)->take(count)) return {};
  return fail("too many notifications: at most " + std::to_string(static_cast<int>(kBurst)) +
              " at once, then " + std::to_string(static_cast<int>(kPerSecond)) + " a second");
}

Result<void> check_length(const CommandCall& call, std::string_view key, std::size_t size,
                          std::size_t max) {
  if (size <= max) return {};
  return fail(argument_error(call.command, key, "longer than " + std::to_string(max) + " bytes"));
}

Result<void> check_text(const CommandCall& call, std::string_view key, std::string_view text,
                        std::size_t max) {
  // Length goes first, so the NUL search covers at most `max` bytes.
  if (auto checked = check_length(call, key, text.size(), max); !checked) return checked;
  if (text.find('\0') != std::string_view::npos) {
    return fail(argument_error(call.command, key, "holds a NUL character"));
  }
  return {};
}

}  // namespace qor::fw::notification
