#include "framework/core/plugins/builtin_plugins.hpp"

#include "framework/core/plugins/plugin_support.hpp"

namespace qor::fw {

PluginDefinition updater_plugin() {
  return plugin_of("updater", [](CommandCall& call) {
    if (call.command == "check") {
      call.resolver.reject("the updater is not available in this build");
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
