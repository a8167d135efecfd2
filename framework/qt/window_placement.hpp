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

}  // namespace qor::fw::qt
