#pragma once

#include <vector>

#include "framework/core/app/plugin.hpp"

namespace qor::fw {

// The framework's core command groups, handed to the application builder by whoever builds the
// application; registered under their group names ("plugin:window|close").
PluginDefinition window_plugin();
PluginDefinition webview_plugin();

std::vector<PluginDefinition> core_group_plugins();

}  // namespace qor::fw
