/*
 * Checks where the callout window goes and how it is built. The first two tests cover the
 * arithmetic for one work area and then the choice of monitor from the cursor, with results in
 * logical pixels. The last two open the window on the fake platform, once successfully and then
 * with creation made to fail.
 */
#include <gtest/gtest.h>

#include "callout_test_app.hpp"
#include "framework/core/base/log.hpp"
#include "src/callout/callout_window.hpp"

namespace qor::callout {
namespace {

using testing::CalloutApp;

// The work area is divided by the scale first, then the 760 by 290 card is centred across and kept
// 36 above the bottom. For 1920 by 1040 at scale 1 that gives (1920 - 760) / 2 = 580 and 1040 -
// 290 - 36 = 714; 3840 by 2080 at scale 2 comes to the same.
TEST(CalloutPlacement, CentredAtTheBottomOfTheWorkArea) {
  struct Case {
    fw::Rect work_area;
    double scale;
    fw::Position corner;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 1.0, {580, 714}},
      {{0, 0, 3840, 2080}, 2.0, {580, 714}},
      {{-1920, 0, 1920, 1040}, 1.0, {-1340, 714}},
      {{0, 0, 2560, 1392}, 1.5, {(2560 / 1.5 - 760) / 2, 602}},
      // Narrower than 784 logical pixels: 12 inside the left edge, the window runs past the right.
      {{0, 0, 700, 500}, 1.0, {12, 174}},
      {{100, 50, 1200, 900}, 1.25, {80 + (960 - 760) / 2.0, 40 + 720 - 290 - 36}},
  };
  for (const auto& c : cases) {
    const auto corner = callout_placement(c.work_area, c.scale);
    EXPECT_DOUBLE_EQ(corner.x, c.corner.x) << c.work_area.width << "@" << c.scale;
    EXPECT_DOUBLE_EQ(corner.y, c.corner.y) << c.work_area.width << "@" << c.scale;
  }
}

// The cursor is matched in physical pixels against bounds whose right and bottom edges are
// exclusive: x = 1920 is already on the right-hand monitor. A cursor on no monitor falls back to
// the first in the list.
TEST(CalloutPlacement, MonitorUnderTheCursorElseThePrimary) {
  const fw::Monitor primary{"primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  const fw::Monitor left{"left", {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0};
  const fw::Monitor scaled{"right-hidpi", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2080}, 2.0};
  const fw::Monitor below{"below", {0, 1080, 1920, 1080}, {0, 1080, 1920, 1040}, 1.0};
  struct Case {
    const char* name;
    std::vector<fw::Monitor> monitors;  // the first is the primary
    fw::Position cursor;
    std::optional<fw::Position> corner;
  };
  const Case cases[] = {
      {"single monitor", {primary}, {100, 100}, fw::Position{580, 714}},
      {"left of the primary", {primary, left}, {-100, 500}, fw::Position{-1340, 714}},
      {"scaled right monitor", {primary, scaled}, {3000, 10}, fw::Position{960 + 580, 714}},
      {"right edge belongs to the next", {primary, scaled}, {1920, 0}, fw::Position{1540, 714}},
      {"right edge with nothing beyond", {primary}, {1920, 500}, fw::Position{580, 714}},
      {"bottom edge with nothing below", {primary}, {500, 1080}, fw::Position{580, 714}},
      {"bottom edge belongs to the one below",
       {primary, below},
       {500, 1080},
       fw::Position{580, 1080 + 714}},
      {"cursor off every monitor", {scaled, primary}, {-5000, -5000}, fw::Position{1540, 714}},
      {"no monitor list", {}, {100, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    CalloutApp app(false);
    app.platform->monitor_list = c.monitors;
    app.platform->cursor = c.cursor;
    EXPECT_EQ(callout_position(app.handle), c.corner) << c.name;
  }
}

TEST(CalloutWindow, CreatedOnceHiddenWithTheCardSettings) {
  CalloutApp app;
  ASSERT_TRUE(open_callout_window(app.handle));
  const auto window = app.platform->window("callout");
  ASSERT_TRUE(window);
  const auto& spec = window->spec;
  EXPECT_EQ(spec.url, "callout.html");
  EXPECT_EQ(spec.title, "QOR");
  EXPECT_EQ(spec.inner_size, (fw::Size{760, 290}));
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.transparent);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_FALSE(spec.focused);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.shadow);
  EXPECT_FALSE(spec.visible);
  EXPECT_TRUE(spec.visible_on_all_workspaces);
  // The window is created without a position; placing it is a separate step.
  EXPECT_FALSE(spec.position);
  EXPECT_TRUE(spec.user_agent.empty());
  EXPECT_TRUE(spec.init_scripts.empty());
  EXPECT_FALSE(spec.handle_downloads);
  EXPECT_FALSE(window->visible);

  // A second call finds the window and leaves what happened to it since.
  ASSERT_TRUE(app.handle.send_window_message(
      "callout", fw::window_op::Show{fw::FocusGrant::by(fw::FocusSource::Popup)}));
  // Any further attempt to create a window would now fail, so success below means the existing one
  // was found.
  app.platform->fail_create_window = "must not be built again";
  EXPECT_TRUE(open_callout_window(app.handle));
  EXPECT_TRUE(app.platform->window("callout")->visible);
  EXPECT_EQ(app.platform->created_labels(), (std::vector<std::string>{"main", "callout"}));
}

TEST(CalloutWindow, AFailedBuildIsLoggedAndYieldsNone) {
  CalloutApp app;
  std::vector<fw::LogRecord> records;
  // The sink holds a reference to the local records, so it is removed before the first ASSERT,
  // which could leave the test early.
  fw::set_log_sink([&records](const fw::LogRecord& r) { records.push_back(r); });
  app.platform->fail_create_window = "no display";
  EXPECT_FALSE(open_callout_window(app.handle));
  fw::set_log_sink(nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, fw::LogLevel::Error);
  EXPECT_EQ(records[0].target, "app_lib::callout");
  // The platform's own error text follows the fixed prefix.
  EXPECT_EQ(records[0].message, "callout window: no display");
}

}  // namespace
}  // namespace qor::callout
