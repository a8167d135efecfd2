#include "framework/core/app/plugin_support.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {

// Tray icons made from a page: the program's one tray icon is made natively at start.
PluginDefinition tray_group_plugin() {
  return unsupported_group_plugin(
      "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
}

}  // namespace qor::fw
