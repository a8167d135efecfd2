#include "src/shell/shell_plugins.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/callout/callout_plugin.hpp"
#include "src/callout/callout_state.hpp"
#include "src/computer/computer_plugin.hpp"
#include "src/dictation/dictation_plugin.hpp"
#include "src/exitnode/exit_state.hpp"
#include "src/exitnode/exitnode_plugin.hpp"
#include "src/server_setup/plugin.hpp"
#include "src/server_setup/setup_state.hpp"
#include "src/shell/downloads.hpp"
#include "src/shell/notifications.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {
namespace {

fw::PluginDefinition inline_plugin(const char* name, fw::CommandHandler handler) {
  auto plugin = fw::new_plugin_builder(name).command_handler(std::move(handler)).build();
  if (!plugin) {
    std::fprintf(stderr, "valid plugin: %s\n", plugin.error().c_str());
    std::exit(101);
  }
  return std::move(*plugin);
}

}  // namespace

std::vector<fw::PluginDefinition> shell_plugins() {
  std::vector<fw::PluginDefinition> plugins;
  plugins.push_back(inline_plugin("qor-notify", notify_invoke_handler));
  plugins.push_back(inline_plugin("qor-window", window_invoke_handler));
  plugins.push_back(inline_plugin("qor-downloads", downloads_invoke_handler));
  plugins.push_back(inline_plugin("qor-dictation", dictation::dictation_invoke_handler));
  plugins.push_back(exitnode::init_exitnode_plugin());
  plugins.push_back(computer::init_computer_plugin());
  plugins.push_back(server_setup::init_server_setup_plugin());
  plugins.push_back(callout::init_callout_plugin());
  return plugins;
}

void manage_feature_states(const fw::ApplicationHandle& app) {
  manage_downloads_state(app);
  app.manage_shared_state(std::make_shared<exitnode::ExitState>());
  app.manage_shared_state(std::make_shared<server_setup::SetupState>());
  app.manage_shared_state(std::make_shared<callout::CalloutState>());
}

}  // namespace qor::shell
