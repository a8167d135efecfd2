/*
 * Supplies no command handler; `handler` is installed when the plugin's callback receives the
 * application.
 */
#include "framework/core/plugins/builtin_plugins.hpp"

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"

namespace qor::fw {

PluginDefinition global_shortcut_plugin(
    std::function<void(const ApplicationHandle&, std::uint32_t id, bool pressed)> handler) {
  return plugin_of("global-shortcut", {},
                   [handler = std::move(handler)](const ApplicationHandle& app) -> Result<void> {
                     // The lambda is not mutable, so its captured `handler` is const here and
                     // stays intact.
                     set_global_shortcut_handler(app, handler);
                     return {};
                   });
}

}  // namespace qor::fw
