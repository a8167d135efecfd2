/*
 * Provides a plugin with one command, `open_url`, which hands a URL to the platform only after the
 * call's scopes allow it. The handler returns true once it has dealt with the command, refusals
 * included, and false for other commands.
 */
#include "framework/core/plugins/builtin_plugins.hpp"

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/text/excerpt.hpp"
#include "framework/core/url/glob.hpp"

namespace qor::fw {
namespace {

// A URL passes a scope when an allow entry's "url" glob matches it and no deny entry's does.
bool url_in_scopes(const std::vector<CommandScope>& scopes, const std::string& url) {
  const auto matches = [&](const std::vector<JsonValue>& entries) {
    for (const auto& entry : entries) {
      if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
          glob_match(entry["url"].get<std::string>(), url)) {
        return true;
      }
    }
    return false;
  };
  // Starts at false, so a call without scopes opens nothing. A deny match in any scope returns at
  // once, even after an earlier scope allowed the URL, so the order of scopes does not matter.
  bool allowed = false;
  for (const auto& scope : scopes) {
    if (matches(scope.deny)) return false;
    allowed = allowed || matches(scope.allow);
  }
  return allowed;
}

}  // namespace

PluginDefinition opener_plugin() {
  return plugin_of("opener", [](CommandCall& call) {
    if (call.command == "open_url") {
      auto url = command_arg_string(call, "url");
      if (!url) return call.resolver.reject(url.error()), true;
      if (!url_in_scopes(call.scopes, *url)) {
        return call.resolver.reject("Not allowed to open url " + excerpt(*url)), true;
      }
      answer(call, call.app.platform().open_url(*url));
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
