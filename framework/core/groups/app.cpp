#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {
namespace {

// Hides or shows every window of the application, in label order.
Result<void> each_window(const ApplicationHandle& app, const WindowOp& op) {
  for (const auto& label : app.platform().window_labels()) {
    if (auto sent = app.send_window_message(label, op); !sent) return sent;
  }
  return {};
}

}  // namespace

PluginDefinition app_group_plugin() {
  return plugin_of("app", [](CommandCall& call) {
    const auto& context = framework_context(call.app);
    const auto& command = call.command;
    if (command == "version") return call.resolver.resolve(context.version), true;
    if (command == "name") return call.resolver.resolve(context.name), true;
    if (command == "identifier") return call.resolver.resolve(context.identifier), true;
    if (command == "toolkit_version") return call.resolver.resolve(kFrameworkVersion), true;
    // Installed from the build's own install step, not from a package of any kind.
    if (command == "bundle_type") return call.resolver.resolve(nullptr), true;
    if (command == "supports_multiple_windows") return call.resolver.resolve(true), true;
    if (command == "app_hide") return answer(call, each_window(call.app, window_op::Hide{})), true;
    if (command == "app_show") {
      const window_op::Show show{FocusGrant::page_request(call.window_label)};
      return answer(call, each_window(call.app, show)), true;
    }
    // The listeners are for a phone's back button; the icon, data stores, dock and app-wide theme
    // have nothing to act on in this build.
    if (command == "register_listener" || command == "remove_listener" ||
        command == "default_window_icon" || command == "fetch_data_store_identifiers" ||
        command == "remove_data_store" || command == "set_app_theme" ||
        command == "set_dock_visibility") {
      answer_unsupported(call);
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
