/*
 * Builds the callout window on demand and works out where it belongs. Placement runs as a task
 * posted to the main thread, which picks a monitor by the cursor and turns its work area from
 * physical into logical pixels. The window starts hidden, so building, placing and showing are
 * separate steps.
 */
#include "src/callout/callout_window.hpp"

#include <cstdint>

#include "framework/core/base/log.hpp"
#include "framework/core/platform/platform.hpp"

namespace qor::callout {
namespace {

constexpr double kSideMargin = 12;
constexpr double kBottomMargin = 36;

bool holds(const fw::Rect& rect, const fw::Position& point) {
  // Widened so that a rectangle at the edge of the integer range cannot overflow.
  const auto right = static_cast<std::int64_t>(rect.x) + rect.width;
  const auto bottom = static_cast<std::int64_t>(rect.y) + rect.height;
  // The left and top edges belong to the rectangle, the right and bottom ones do not, so a point
  // on the seam of two adjoining monitors falls in just one.
  return rect.x <= point.x && point.x < static_cast<double>(right) && rect.y <= point.y &&
         point.y < static_cast<double>(bottom);
}

}  // namespace

fw::WindowSpec callout_window_spec() {
  fw::WindowSpec spec;
  spec.label = kCalloutLabel;
  spec.url = "callout.html";
  spec.title = "QOR";
  spec.inner_size = {kCalloutWidth, kCalloutHeight};
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.focused = false;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.visible = false;
  spec.visible_on_all_workspaces = true;
  return spec;
}

bool open_callout_window(const fw::ApplicationHandle& app) {
  if (app.window_exists(kCalloutLabel)) return true;
  if (auto built = app.create_window(callout_window_spec()); !built) {
    fw::log_record(fw::LogLevel::Error, "app_lib::callout", "callout window: " + built.error());
    return false;
  }
  return true;
}

// A 1920 by 1040 area at the origin with scale 1 gives left (1920 - 760) / 2 = 580 and top 1040 -
// 290 - 36 = 714. At scale 2 it counts as 960 by 520 and gives 100 and 194.
fw::Position callout_placement(const fw::Rect& work_area, double scale_factor) {
  const double width = work_area.width / scale_factor;
  const double height = work_area.height / scale_factor;
  const double left = work_area.x / scale_factor;
  const double top = work_area.y / scale_factor;
  // On a narrow area the side margin wins: a width of 600 gives a span of 576 and a left offset of
  // 12.
  const double span =
      width - 2 * kSideMargin < kCalloutWidth ? width - 2 * kSideMargin : kCalloutWidth;
  return {left + (width - span) / 2, (top + height - kCalloutHeight) - kBottomMargin};
}

std::optional<fw::Position> callout_position(const fw::ApplicationHandle& app) {
  auto& platform = app.platform();
  const auto monitors = platform.monitors();
  if (monitors.empty()) return std::nullopt;
  const auto cursor = platform.cursor_position();
  for (const auto& monitor : monitors) {
    // The whole monitor is tested, not its work area, so a cursor over a taskbar still picks that
    // monitor.
    if (holds(monitor.geometry, cursor)) {
      return callout_placement(monitor.work_area, monitor.scale_factor);
    }
  }
  const auto primary = platform.primary_monitor();
  if (!primary) return std::nullopt;
  return callout_placement(primary->work_area, primary->scale_factor);
}

void place_callout_window(const fw::ApplicationHandle& app) {
  // The queued task holds a weak handle, so it does not keep the application alive.
  app.platform().post_to_main([weak_app = app.weak()] {
    const auto app = weak_app.lock();
    if (!app) return;
    if (const auto corner = callout_position(*app)) {
      (void)app->send_window_message(kCalloutLabel, fw::window_op::SetPosition{*corner});
    }
  });
}

}  // namespace qor::callout
