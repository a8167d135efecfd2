#pragma once

#include <cstdint>
#include <mutex>

#include "framework/core/app/application.hpp"
#include "framework/core/platform/platform.hpp"

namespace qor::shell {

inline constexpr std::uint8_t kPriorHidden = 0;
inline constexpr std::uint8_t kPriorMinimized = 1;
inline constexpr std::uint8_t kPriorNothing = 2;

struct QuickLiveState {
  std::mutex mutex;
  bool active = false;
  std::uint8_t prior_state = kPriorNothing;
};

// Ctrl+Shift+1.
inline constexpr fw::GlobalShortcut kQuickLiveShortcut{fw::kModControl | fw::kModShift,
                                                       fw::kKeyDigit1};

// Adds the global-shortcut support and registers Ctrl+Shift+1; a failure is said once on
// standard error and start-up goes on.
void register_quick_live_hotkey(const fw::ApplicationHandle& app);
void on_quick_live_shortcut(const fw::ApplicationHandle& app, std::uint32_t id, bool pressed);
void dispatch_quick_live_hotkey(const fw::ApplicationHandle& app);
// Ends quick-live; with `restore`, hides or minimizes main again as it was at the first press.
void quick_live_done(const fw::ApplicationHandle& app, bool restore);

}  // namespace qor::shell
