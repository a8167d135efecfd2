#include "framework/core/groups/core_groups.hpp"

#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {

std::vector<PluginDefinition> core_group_plugins() {
  std::vector<PluginDefinition> groups;
  groups.push_back(app_group_plugin());
  groups.push_back(event_group_plugin());
  groups.push_back(image_group_plugin());
  groups.push_back(menu_group_plugin());
  groups.push_back(path_group_plugin());
  groups.push_back(resources_group_plugin());
  groups.push_back(tray_group_plugin());
  groups.push_back(webview_plugin());
  groups.push_back(window_plugin());
  return groups;
}

}  // namespace qor::fw
