#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/plugin_support.hpp"

namespace qor::fw {

// Closing native resources a page holds: no command of this build hands a page one.
PluginDefinition resources_group_plugin() {
  return unsupported_group_plugin("resources", {"close"});
}

}  // namespace qor::fw
