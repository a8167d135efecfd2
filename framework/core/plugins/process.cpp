#include "framework/core/plugins/builtin_plugins.hpp"

#include "framework/core/application.hpp"
#include "framework/core/plugins/plugin_support.hpp"

namespace qor::fw {

PluginDefinition process_plugin() {
  return plugin_of("process", [](CommandCall& call) {
    if (call.command == "exit") {
      const auto code = call.args.value("code", 0);
      call.resolver.resolve(nullptr);
      call.app.exit(code);
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
