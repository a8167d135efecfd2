#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace qor::fw::qt {

// How much of a window must lie on a work area for the user to see it and take hold of it (logical
// pixels along each side; a smaller window must lie on it whole).
inline constexpr int kLeastVisibleSide = 64;

// Whether the window's rectangle lies on one of the work areas enough to be seen and moved.
bool visible_on_work_areas(const QRect& window, const std::vector<QRect>& work_areas);

// A window of `size` fitted into the work area (no larger than it) and centred on it.
QRect fitted_and_centred(QSize size, const QRect& work_area);

// How far a new window opens from the window it was opened from, down and to the right (logical
// pixels along each axis), so that the user sees a new window rather than the same one.
inline constexpr int kNewWindowOffset = 40;

// A window of `size` opened from the window at `from`: offset from it down and to the right, or up
// and to the left where that would run past the work area, fitted into the work area and kept on
// it.
QRect placed_beside(const QRect& from, QSize size, const QRect& work_area);

}  // namespace qor::fw::qt
