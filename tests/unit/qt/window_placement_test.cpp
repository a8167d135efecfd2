/*
 * Checks the geometry that decides where windows go: whether a remembered place can still be seen,
 * how a window is fitted and centred, and where a further window opens beside its own. These are
 * plain calculations on rectangles, so no screen or QApplication is needed.
 */
#include "framework/qt/window_placement.hpp"

#include <gtest/gtest.h>

namespace qor::fw::qt {
namespace {

const QRect kLaptop(0, 0, 1366, 736);            // under a 32-pixel panel
const QRect kRightMonitor(1366, 0, 1920, 1080);  // beside it

TEST(WindowPlacement, AWindowMostlyOffTheWorkAreasStillCountsWhileEnoughOfItShows) {
  struct Case {
    const char* name;
    QRect window;
    bool visible;
  };
  // A corner of 64 x 64 is enough: -736 + 800 = 64 and -436 + 500 = 64. A window smaller than that
  // must show whole, as the 40 x 40 one does at 1326 + 40 = 1366.
  const Case cases[] = {
      {"where the user moved it", {370, 184, 800, 500}, true},
      {"across both monitors", {1000, 100, 800, 500}, true},
      {"on the right monitor", {2000, 300, 1280, 820}, true},
      {"a corner of 64 x 64 left on the laptop", {-736, -436, 800, 500}, true},
      {"a corner of 63 x 64 left", {-737, -436, 800, 500}, false},
      {"under the panel", {100, 736, 800, 300}, false},
      {"where a third monitor was", {3286, 0, 1280, 820}, false},
      {"far away", {-5000, -5000, 800, 500}, false},
      {"small and whole on the laptop", {1326, 696, 40, 40}, true},
      {"small and half off", {1346, 696, 40, 40}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_on_work_areas(c.window, {kLaptop, kRightMonitor}), c.visible) << c.name;
  }
  EXPECT_FALSE(visible_on_work_areas({0, 0, 800, 500}, {}));
}

TEST(WindowPlacement, FittedIntoTheWorkAreaAndCentredOnIt) {
  EXPECT_EQ(fitted_and_centred({1280, 820}, QRect(0, 0, 1920, 1080)), QRect(320, 130, 1280, 820));
  // The height is cut from 820 to 736, and (1366 - 1280) / 2 = 43 centres the width.
  EXPECT_EQ(fitted_and_centred({1280, 820}, kLaptop), QRect(43, 0, 1280, 736));
  EXPECT_EQ(fitted_and_centred({1280, 820}, kRightMonitor), QRect(1686, 130, 1280, 820));
  EXPECT_EQ(fitted_and_centred({2000, 1200}, kRightMonitor), kRightMonitor);
}

TEST(WindowPlacement, ANewWindowOpensOffsetFromItsOwnInsideTheWorkArea) {
  struct Case {
    const char* name;
    QRect from;
    QSize size;
    QRect area;
    QRect placed;
  };
  const QRect full_hd(0, 0, 1920, 1048);
  // The offset is 40 each way. Near the corner 640 + 40 + 1280 = 1960 passes 1920, so it turns to
  // 600; likewise 228 becomes 188.
  const Case cases[] = {
      {"down and right of main",
       {320, 114, 1280, 820},
       {1280, 820},
       full_hd,
       {360, 154, 1280, 820}},
      {"up and left near the corner",
       {640, 228, 1280, 820},
       {1280, 820},
       full_hd,
       {600, 188, 1280, 820}},
      {"as tall as the area: only to the right",
       {43, 0, 1280, 736},
       {1280, 820},
       kLaptop,
       {83, 0, 1280, 736}},
      {"larger than the area: the area", {0, 0, 800, 600}, {2000, 1200}, full_hd, full_hd},
      {"on the right monitor",
       {1686, 130, 1280, 820},
       {1280, 820},
       kRightMonitor,
       {1726, 170, 1280, 820}},
  };
  for (const auto& c : cases) EXPECT_EQ(placed_beside(c.from, c.size, c.area), c.placed) << c.name;
}

}  // namespace
}  // namespace qor::fw::qt
