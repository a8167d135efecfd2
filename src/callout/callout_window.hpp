#pragma once

#include <optional>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/platform/window_types.hpp"

namespace qor::callout {

inline constexpr const char* kCalloutLabel = "callout";
inline constexpr double kCalloutWidth = 760;
inline constexpr double kCalloutHeight = 290;

// The borderless, transparent, always-on-top card window, created hidden and without focus.
fw::WindowSpec callout_window_spec();

// Finds the window `callout` or builds it; answers whether one exists afterwards. A failed build
// is logged and not retried.
bool open_callout_window(const fw::ApplicationHandle& app);

// Top-left corner (logical pixels) that centres the window at the bottom of a work area given in
// physical pixels, 36 logical pixels above its bottom edge.
fw::Position callout_placement(const fw::Rect& work_area, double scale_factor);

// Where a new callout goes: on the monitor under the cursor, else the primary monitor; none when
// there is no monitor list or no usable monitor. Main thread only (it reads the cursor).
std::optional<fw::Position> callout_position(const fw::ApplicationHandle& app);

// Moves the window to callout_position, on the main thread, before any window operation issued
// after this call.
void place_callout_window(const fw::ApplicationHandle& app);

}  // namespace qor::callout
