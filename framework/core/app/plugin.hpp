#pragma once

#include <functional>
#include <string>

#include "framework/core/base/result.hpp"
#include "framework/core/dispatch/command.hpp"

namespace qor::fw {

// Takes one call, matches its command name, answers it at once or hands it to
// spawn_command_future, and returns whether it handled the name. An unhandled call must be left
// unanswered: the dispatch answers it as unknown.
using CommandHandler = std::function<bool(CommandCall&)>;
using PluginSetupStep = std::function<Result<void>(const ApplicationHandle&)>;

struct PluginDefinition {
  std::string name;
  CommandHandler handler;
  PluginSetupStep setup;
};

class PluginBuilder {
 public:
  explicit PluginBuilder(std::string name) { plugin_.name = std::move(name); }
  PluginBuilder& command_handler(CommandHandler handler);
  PluginBuilder& setup(PluginSetupStep step);
  // Refuses the names the framework keeps for itself.
  Result<PluginDefinition> build();

 private:
  PluginDefinition plugin_;
};

inline PluginBuilder new_plugin_builder(std::string name) {
  return PluginBuilder(std::move(name));
}

// The framework's plugins whose commands are not the program's (event, window, opener...) answer
// through this handler; it matches the plugin part of the key too.
using CoreCommandHandler = std::function<bool(CommandCall&)>;

}  // namespace qor::fw
