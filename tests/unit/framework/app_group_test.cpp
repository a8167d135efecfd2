/*
 * Checks the plugin:app commands by sending them through the CoreGroupApp fixture and comparing
 * the text that describe() makes of each answer. The cases cover facts about the application,
 * commands this build declines, and hiding and showing windows, which is read back from the
 * operations the fake platform recorded.
 */
#include <gtest/gtest.h>

#include "core_group_fixture.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;

TEST(AppGroup, AnswersWhatTheApplicationIs) {
  CoreGroupApp app;
  const std::pair<std::string, JsonValue> cases[] = {
      {"version", "1.2.3"},
      {"name", "Example"},
      {"identifier", "com.example.test"},
      {"toolkit_version", kFrameworkVersion},
      {"bundle_type", nullptr},
      {"supports_multiple_windows", true},
  };
  for (const auto& [command, expected] : cases) {
    // dump() keeps JSON quoting, so the version must come back as ok "1.2.3" with its quotes, and
    // bundle_type as ok null.
    EXPECT_EQ(describe(app.call("plugin:app|" + command)), "ok " + expected.dump()) << command;
  }
}

TEST(AppGroup, CommandsWithNothingToActOnHereSaySo) {
  CoreGroupApp app;
  for (const std::string command : {"register_listener", "remove_listener", "default_window_icon",
                                    "fetch_data_store_identifiers", "remove_data_store",
                                    "set_app_theme", "set_dock_visibility"}) {
    EXPECT_EQ(describe(app.call("plugin:app|" + command, {{"event", "back-button"}})),
              "error plugin:app|" + command + " is not supported by this build");
  }
  // An unknown name gets a different error from a declined one, and it carries the bare command
  // without the plugin:app| prefix.
  EXPECT_EQ(describe(app.call("plugin:app|quit")), "error Command quit not found");
}

TEST(AppGroup, HideAndShowActOnEveryWindow) {
  CoreGroupApp app;
  ASSERT_TRUE(app.handle().create_window(WindowSpec{.label = "aux-1"}));
  EXPECT_EQ(describe(app.call("plugin:app|app_hide")), "ok null");
  // The user clicks in the page that asks to show them again.
  app.platform->give_user_activation("main");
  EXPECT_EQ(describe(app.call("plugin:app|app_show")), "ok null");
  for (const std::string label : {"main", "aux-1"}) {
    // Comparing the whole list also catches a window that was hidden or shown twice.
    EXPECT_EQ(app.platform->window(label)->ops, (std::vector<std::string>{"hide", "show"}))
        << label;
  }
}

}  // namespace
}  // namespace qor::fw
