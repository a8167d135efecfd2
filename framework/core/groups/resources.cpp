#include "framework/core/app/plugin_support.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {

// Closing native resources a page holds: no command of this build hands a page one.
PluginDefinition resources_group_plugin() {
  return unsupported_group_plugin("resources", {"close"});
}

}  // namespace qor::fw
