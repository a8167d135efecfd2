/*
 * Builds the framework's own plugins, each a name with a command handler, a setup step or both. A
 * handler compares the command's name, answers the call through its resolver and returns true;
 * false means the command is not one of its own and the call is still unanswered. Setup steps
 * connect a plugin to the application: they register callbacks or store state that a handler reads
 * later, as the deep-link plugin does with its start links.
 */
#include "framework/core/builtin_plugins.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/core/application.hpp"
#include "framework/core/command_args.hpp"
#include "framework/core/glob.hpp"
#include "framework/core/url.hpp"

namespace qor::fw {
namespace {

PluginDefinition plugin_of(std::string name, CommandHandler handler, PluginSetupStep setup = {}) {
  return PluginDefinition{std::move(name), std::move(handler), std::move(setup)};
}

// Success without a value reaches the caller as null, failure as the error text.
void answer(const CommandCall& call, Result<void> result) {
  if (result) return call.resolver.resolve(nullptr);
  call.resolver.reject(result.error());
}

// A URL passes a scope when an allow entry's "url" glob matches it and no deny entry's does.
bool url_in_scopes(const std::vector<CommandScope>& scopes, const std::string& url) {
  const auto matches = [&](const std::vector<JsonValue>& entries) {
    for (const auto& entry : entries) {
      // An entry that is not an object with a string "url" matches nothing, in either list.
      if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
          glob_match(entry["url"].get<std::string>(), url)) {
        return true;
      }
    }
    return false;
  };
  bool allowed = false;
  for (const auto& scope : scopes) {
    // A deny match in a later scope overrides an allow match found earlier, so the loop cannot
    // stop at the first allow. With no scopes at all the answer is false.
    if (matches(scope.deny)) return false;
    allowed = allowed || matches(scope.allow);
  }
  return allowed;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  const auto glob = GlobPattern::compile(pattern);
  // A pattern that does not compile matches no text.
  return glob && glob->matches(text);
}

std::vector<std::string> deep_links_of(const std::vector<std::string>& args) {
  // Only a start with exactly one argument counts as a deep link: a qor URL followed by a second
  // argument gives an empty list.
  if (args.size() != 1) return {};
  auto url = parse_url(args.front());
  if (!url || url->scheme != "qor") return {};
  return {url->href};
}

PluginDefinition single_instance_plugin(std::vector<std::string> args,
                                        SecondInstanceCallback on_second_instance) {
  return plugin_of(
      "single-instance", {},
      [args = std::move(args), on_second_instance](const ApplicationHandle& app) -> Result<void> {
        // Set before the instance is claimed, so the handler is already in place when a second
        // start can first reach this one.
        set_second_instance_handler(app, on_second_instance);
        auto first =
            app.platform().acquire_single_instance(framework_context(app).identifier, args);
        // Only a clear "not the first" ends the process; if the claim itself fails, the error is
        // dropped and the start goes on.
        if (first && !*first) {
          // Our arguments went to the running instance: this one has nothing to do.
          std::fflush(nullptr);
          // _Exit runs no destructors or exit handlers and need not flush streams, hence the flush
          // of all output before it.
          std::_Exit(0);
        }
        return {};
      });
}

PluginDefinition notification_plugin() {
  return plugin_of("notification", [](CommandCall& call) {
    // The comma expression answers the call and then yields true, so the command counts as
    // handled.
    if (call.command == "is_permission_granted") return call.resolver.resolve(true), true;
    if (call.command == "request_permission") return call.resolver.resolve("granted"), true;
    if (call.command == "notify") {
      // The fields may sit under "options" or directly in the arguments: {"options": {"title":
      // "a"}} and {"title": "a"} give the same notification. A missing title or body becomes empty
      // text.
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

PluginDefinition opener_plugin() {
  return plugin_of("opener", [](CommandCall& call) {
    if (call.command == "open_url") {
      auto url = command_arg_string(call, "url");
      if (!url) return call.resolver.reject(url.error()), true;
      // The scopes are checked before the platform sees the URL; a refusal is still a handled
      // command, so it also returns true.
      if (!url_in_scopes(call.scopes, *url)) {
        return call.resolver.reject("Not allowed to open url " + *url), true;
      }
      answer(call, call.app.platform().open_url(*url));
      return true;
    }
    return false;
  });
}

PluginDefinition deep_link_plugin(std::vector<std::string> args) {
  return plugin_of(
      "deep-link",
      [](CommandCall& call) {
        if (call.command != "get_current") return false;
        auto state = call.app.state<DeepLinkState>();
        if (!state) return call.resolver.reject(state.error()), true;
        // A start without links is answered with null, not with an empty list.
        if ((*state)->start_links.empty()) return call.resolver.resolve(nullptr), true;
        call.resolver.resolve((*state)->start_links);
        return true;
      },
      [links = deep_links_of(args)](const ApplicationHandle& app) -> Result<void> {
        // get_current depends on this state and rejects the call when it cannot be had.
        app.manage_state(DeepLinkState{links});
        return {};
      });
}

PluginDefinition updater_plugin() {
  return plugin_of("updater", [](CommandCall& call) {
    if (call.command == "check") {
      call.resolver.reject("the updater is not available in this build");
      return true;
    }
    return false;
  });
}

PluginDefinition process_plugin() {
  return plugin_of("process", [](CommandCall& call) {
    if (call.command == "exit") {
      const auto code = call.args.value("code", 0);
      // Answered before the exit is requested, so the call does not depend on what happens during
      // shutdown. A missing code means 0.
      call.resolver.resolve(nullptr);
      call.app.exit(code);
      return true;
    }
    return false;
  });
}

PluginDefinition global_shortcut_plugin(
    std::function<void(const ApplicationHandle&, std::uint32_t id, bool pressed)> handler) {
  return plugin_of("global-shortcut", {},
                   [handler = std::move(handler)](const ApplicationHandle& app) -> Result<void> {
                     set_global_shortcut_handler(app, handler);
                     return {};
                   });
}

}  // namespace qor::fw
