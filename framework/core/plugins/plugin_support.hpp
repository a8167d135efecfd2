/*
 * Gives plugins two helpers: plugin_of bundles a name, a command handler and an optional setup
 * step into a definition, and answer settles a call's resolver from a Result.
 */
#pragma once

#include <string>
#include <utility>

#include "framework/core/plugin.hpp"
#include "framework/core/result.hpp"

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

}  // namespace qor::fw
