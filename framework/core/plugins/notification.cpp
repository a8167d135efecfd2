#include "framework/core/plugins/builtin_plugins.hpp"

#include "framework/core/application.hpp"
#include "framework/core/plugins/plugin_support.hpp"

namespace qor::fw {

PluginDefinition notification_plugin() {
  return plugin_of("notification", [](CommandCall& call) {
    if (call.command == "is_permission_granted") return call.resolver.resolve(true), true;
    if (call.command == "request_permission") return call.resolver.resolve("granted"), true;
    if (call.command == "notify") {
      const auto& options = call.args.value("options", call.args);
      NotificationSpec spec{framework_context(call.app).identifier,
                            options.value("title", std::string()),
                            options.value("body", std::string()),
                            {}};
      answer(call, call.app.platform().show_notification(spec));
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
