/*
 * Checks which Qt plugin list a session's displays lead to, as a table of sessions run through one
 * pure function, so no QApplication is needed.
 */
#include "framework/qt/platform_plugin.hpp"

#include <gtest/gtest.h>

namespace qor::fw::qt {
namespace {

TEST(PlatformPlugin, XWaylandWhereThereIsAnXServerTheWaylandPluginWhereNotTheUsersChoiceAlways) {
  struct Case {
    const char* name;
    // In order: the plugin the user chose, the X display, the Wayland display.
    SessionDisplays session;
    // No value means the choice is left alone, which differs from an empty list.
    std::optional<std::string> plugins;
  };
  const Case cases[] = {
      {"X11 session", {"", ":0", ""}, "xcb;wayland"},
      {"Wayland session with XWayland", {"", ":0", "wayland-0"}, "xcb;wayland"},
      {"Wayland session without XWayland", {"", "", "wayland-0"}, "wayland"},
      {"no display at all", {"", "", ""}, std::nullopt},
      {"the user chose Wayland", {"wayland", ":0", "wayland-0"}, std::nullopt},
      {"the user chose X11 without an X server", {"xcb", "", "wayland-0"}, std::nullopt},
      {"the user chose a headless plugin", {"offscreen", "", ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_plugins_for(c.session), c.plugins) << c.name;
}

}  // namespace
}  // namespace qor::fw::qt
