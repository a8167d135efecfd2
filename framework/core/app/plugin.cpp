/*
 * Gathers a plugin's parts through chained setters; the name is checked only at the end, in
 * build().
 */
#include "framework/core/app/plugin.hpp"

namespace qor::fw {

PluginBuilder& PluginBuilder::command_handler(CommandHandler handler) {
  plugin_.handler = std::move(handler);
  return *this;
}

PluginBuilder& PluginBuilder::setup(PluginSetupStep step) {
  plugin_.setup = std::move(step);
  return *this;
}

Result<PluginDefinition> PluginBuilder::build() {
  const std::string& name = plugin_.name;
  // So "core:x", "a b" and "a|b" are refused, while "corex" passes.
  if (name.empty() || name == "core" || name.starts_with("core:") ||
      name.find_first_of("|: ") != std::string::npos) {
    return fail("plugin name `" + name + "` is reserved or invalid");
  }
  return plugin_;
}

}  // namespace qor::fw
