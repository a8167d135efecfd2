#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/app/plugin.hpp"
#include "framework/core/base/result.hpp"

namespace qor::fw {

inline PluginDefinition plugin_of(std::string name, CommandHandler handler,
                                  PluginSetupStep setup = {}) {
  return PluginDefinition{std::move(name), std::move(handler), std::move(setup)};
}

// Answers null for success, else the error text.
inline void answer(const CommandCall& call, const Result<void>& result) {
  if (result) return call.resolver.resolve(nullptr);
  call.resolver.reject(result.error());
}

// The answer of a command this build has no service for (another system's, or a group the
// program's pages never use).
inline void answer_unsupported(const CommandCall& call) {
  call.resolver.reject(call.key + " is not supported by this build");
}

// A command group of which this build carries out nothing: each of its commands answers
// unsupported, any other name is left unhandled.
inline PluginDefinition unsupported_group_plugin(std::string name,
                                                 std::initializer_list<std::string_view> commands) {
  return plugin_of(std::move(name),
                   [known = std::vector<std::string_view>(commands)](CommandCall& call) {
                     if (std::ranges::find(known, call.command) == known.end()) return false;
                     answer_unsupported(call);
                     return true;
                   });
}

}  // namespace qor::fw
