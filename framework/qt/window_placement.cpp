#include "framework/qt/window_placement.hpp"

#include <algorithm>

namespace qor::fw::qt {

bool visible_on_work_areas(const QRect& window, const std::vector<QRect>& work_areas) {
  const int least_width = std::min(window.width(), kLeastVisibleSide);
  const int least_height = std::min(window.height(), kLeastVisibleSide);
  return std::ranges::any_of(work_areas, [&](const QRect& area) {
    const QRect seen = window & area;
    return !seen.isEmpty() && seen.width() >= least_width && seen.height() >= least_height;
  });
}

QRect fitted_and_centred(QSize size, const QRect& work_area) {
  QRect placed(QPoint(), size.boundedTo(work_area.size()));
  placed.moveCenter(work_area.center());
  return placed;
}

}  // namespace qor::fw::qt
