/*
 * Plain rectangle arithmetic that decides whether a window can be reached and where one is placed.
 */
#include "framework/qt/window_placement.hpp"

#include <algorithm>

namespace qor::fw::qt {

bool visible_on_work_areas(const QRect& window, const std::vector<QRect>& work_areas) {
  const int least_width = std::min(window.width(), kLeastVisibleSide);
  const int least_height = std::min(window.height(), kLeastVisibleSide);
  return std::ranges::any_of(work_areas, [&](const QRect& area) {
    const QRect seen = window & area;
    // Both sides must pass on the same area; parts on two monitors are not added up.
    return !seen.isEmpty() && seen.width() >= least_width && seen.height() >= least_height;
  });
}

QRect fitted_and_centred(QSize size, const QRect& work_area) {
  QRect placed(QPoint(), size.boundedTo(work_area.size()));
  placed.moveCenter(work_area.center());
  return placed;
}

QRect placed_beside(const QRect& from, QSize size, const QRect& work_area) {
  const QSize fitted = size.boundedTo(work_area.size());
  const QPoint offset(kNewWindowOffset, kNewWindowOffset);
  for (const QPoint& corner : {from.topLeft() + offset, from.topLeft() - offset}) {
    const QRect placed(corner, fitted);
    if (work_area.contains(placed)) return placed;
  }
  // Neither fits whole: as close to the first as the work area allows.
  const QPoint wanted = from.topLeft() + offset;
  // QRect's right() is left() + width() - 1, hence the + 1: an area from 0 to 1919 and a width of
  // 800 allow x up to 1120. The size is bounded first, so the upper limit never falls below the
  // lower, as std::clamp requires.
  const int x = std::clamp(wanted.x(), work_area.left(), work_area.right() - fitted.width() + 1);
  const int y = std::clamp(wanted.y(), work_area.top(), work_area.bottom() - fitted.height() + 1);
  return QRect(QPoint(x, y), fitted);
}

}  // namespace qor::fw::qt
