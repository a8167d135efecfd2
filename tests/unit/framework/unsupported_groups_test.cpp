/*
 * Sends each command of four plugin groups through a CoreGroupApp and checks the error that comes
 * back. The table drives both tests: the names it lists must be answered as unsupported, and a
 * name it doesn't list as not found, so a caller can tell the two apart.
 */
#include <gtest/gtest.h>

#include "core_group_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;

// Every command of the groups this build carries out nothing of, as the access table grants them.
const std::pair<std::string, std::vector<std::string>> kGroups[] = {
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
};

TEST(UnsupportedGroups, EveryCommandSaysItIsNotSupported) {
  CoreGroupApp app;
  std::size_t answered = 0;
  for (const auto& [group, commands] : kGroups) {
    for (const auto& command : commands) {
      const auto key = "plugin:" + group + "|" + command;
      EXPECT_EQ(describe(app.call(key, {{"rid", 1}})),
                "error " + key + " is not supported by this build");
      ++answered;
    }
  }
  // 5 image, 22 menu, 1 resources and 12 tray commands make 40; a command added to or dropped from
  // the table must change this number too.
  EXPECT_EQ(answered, 40u);
}

TEST(UnsupportedGroups, ANameOutsideTheGroupIsNotFound) {
  CoreGroupApp app;
  for (const auto& [group, commands] : kGroups) {
    // This error names the bare command, whereas the unsupported one quotes the full key with its
    // plugin prefix.
    EXPECT_EQ(describe(app.call("plugin:" + group + "|popup_everything")),
              "error Command popup_everything not found")
        << group;
  }
}

}  // namespace
}  // namespace qor::fw
