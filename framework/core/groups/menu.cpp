#include "framework/core/app/plugin_support.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {

// Native menus built from a page: the program builds its own menus natively and its pages use
// none of these.
PluginDefinition menu_group_plugin() {
  return unsupported_group_plugin("menu", {"append",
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
                                           "text"});
}

}  // namespace qor::fw
