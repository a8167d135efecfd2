#include "config/capabilities.hpp"

#include <algorithm>
#include <set>

#include "build_settings.hpp"

namespace qor::config {
namespace {

// Default sets name other default sets at most this deep ("core:default" -> "core:app:default").
constexpr int kMaxSetDepth = 8;

ResolvedScope url_scope(std::initializer_list<std::string_view> urls) {
  ResolvedScope scope;
  for (const auto url : urls) {
    fw::JsonValue entry = fw::JsonValue::object();
    entry["url"] = std::string(url);
    scope.allow.push_back(std::move(entry));
  }
  return scope;
}

// The commands a capability reaches, in the order met, each once.
struct Reached {
  struct Command {
    std::string key;
    std::optional<ScopeId> scope_id;
  };
  std::vector<Command> allowed;
  std::vector<Command> denied;
  std::set<std::string, std::less<>> seen_allowed;
  std::set<std::string, std::less<>> seen_denied;

  void add(std::vector<Command>& list, std::set<std::string, std::less<>>& seen, std::string key,
           std::optional<ScopeId> scope_id) {
    if (seen.insert(key).second) list.push_back(Command{std::move(key), scope_id});
  }
};

std::pair<std::string_view, std::string_view> split_reference(std::string_view reference) {
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {{}, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

fw::Result<void> expand(const AclManifests& manifests, std::string_view manifest_key,
                        std::string_view identifier, std::optional<ScopeId> scope_id,
                        Reached& reached, int depth) {
  const std::string name = std::string(manifest_key) + ":" + std::string(identifier);
  const auto manifest = manifests.find(manifest_key);
  if (manifest == manifests.end()) return fw::fail("unknown permission " + name);
  if (identifier == "default") {
    if (depth >= kMaxSetDepth) return fw::fail("permission sets nest too deeply at " + name);
    if (!manifest->second.default_permission) return fw::fail("no default set in " + name);
    for (const auto& member : manifest->second.default_permission->members) {
      const auto [owner, member_id] = split_reference(member);
      auto expanded = expand(manifests, owner.empty() ? manifest_key : owner, member_id, scope_id,
                             reached, depth + 1);
      if (!expanded) return expanded;
    }
    return {};
  }
  const auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end()) {
    return fw::fail("unknown permission " + name);
  }
  if (permission->second.scope_allow || permission->second.scope_deny) {
    // A scope that belongs to a permission rather than to a reference would be a global scope,
    // which no command of this program reads; refuse it instead of dropping it silently.
    return fw::fail("permission " + name + " carries a scope of its own");
  }
  for (const auto& command : permission->second.commands_allow) {
    reached.add(reached.allowed, reached.seen_allowed, command_key(manifest_key, command),
                scope_id);
  }
  for (const auto& command : permission->second.commands_deny) {
    reached.add(reached.denied, reached.seen_denied, command_key(manifest_key, command), scope_id);
  }
  return {};
}

fw::Result<std::vector<fw::GlobPattern>> compile_labels(std::vector<std::string> patterns) {
  std::sort(patterns.begin(), patterns.end());
  std::vector<fw::GlobPattern> compiled;
  compiled.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    auto glob = fw::GlobPattern::compile(pattern);
    if (!glob) return fw::fail("window label pattern \"" + pattern + "\": " + glob.error());
    compiled.push_back(std::move(*glob));
  }
  return compiled;
}

// One grant per context of the capability for each command, Local first.
fw::Result<void> append_grants(const Capability& capability,
                               const std::vector<Reached::Command>& commands,
                               CommandGrants& grants) {
  for (const auto& command : commands) {
    auto& list = grants[command.key];
    const auto append = [&](GrantContext context) -> fw::Result<void> {
      auto windows = compile_labels(capability.windows);
      if (!windows) return fw::fail(windows.error());
      auto webviews = compile_labels(capability.webviews);
      if (!webviews) return fw::fail(webviews.error());
      list.push_back(CommandGrant{std::move(context), std::move(*windows), std::move(*webviews),
                                  command.scope_id});
      return {};
    };
    if (capability.local) {
      if (auto added = append(LocalContext{}); !added) return added;
    }
    for (const auto& url : capability.remote_urls) {
      auto pattern = fw::UrlPattern::compile(url);
      if (!pattern) return fw::fail("URL pattern \"" + url + "\": " + pattern.error());
      if (auto added = append(RemoteContext{std::move(*pattern)}); !added) return added;
    }
  }
  return {};
}

}  // namespace

std::vector<Capability> app_capabilities() {
  Capability local_pages;
  local_pages.identifier = "local-pages";
  local_pages.windows = {"aux-*", "callout", "main"};
  local_pages.local = true;
  for (const auto* reference : {"core:default", "core:webview:allow-set-webview-zoom",
                                "qor-callout:default", "qor-downloads:default"}) {
    local_pages.permissions.push_back(PermissionReference{reference, std::nullopt});
  }

  Capability remote_app;
  remote_app.identifier = "remote-app";
  remote_app.windows = {"aux-*", "main"};
  remote_app.local = true;
  remote_app.remote_urls = {std::string(settings::kServiceOrigin)};
  for (const auto* reference : {
           "core:app:allow-version",
           "core:event:default",
           "core:webview:allow-set-webview-zoom",
           "core:window:allow-close",
           "core:window:allow-minimize",
           "core:window:allow-unminimize",
           "core:window:allow-show",
           "core:window:allow-set-focus",
           "core:window:allow-set-title",
           "core:window:allow-start-dragging",
           "core:window:allow-toggle-maximize",
           "core:window:allow-internal-toggle-maximize",
           "core:window:allow-is-fullscreen",
           "core:window:allow-is-maximized",
           "notification:default",
       }) {
    remote_app.permissions.push_back(PermissionReference{reference, std::nullopt});
  }
  remote_app.permissions.push_back(
      PermissionReference{"opener:allow-open-url", url_scope({"http://**", "https://**"})});
  for (const auto* reference :
       {"process:allow-restart", "updater:default", "qor-callout:default", "qor-computer:default",
        "qor-dictation:default", "qor-downloads:default", "qor-exitnode:default",
        "qor-notify:default", "qor-server-setup:default", "qor-window:default"}) {
    remote_app.permissions.push_back(PermissionReference{reference, std::nullopt});
  }
  return {std::move(local_pages), std::move(remote_app)};
}

fw::Result<AccessTable> resolve_access_table(const std::vector<Capability>& capabilities,
                                             const AclManifests& manifests) {
  AccessTable table;
  ScopeId last_scope_id = 0;
  for (const auto& capability : capabilities) {
    Reached reached;
    for (const auto& reference : capability.permissions) {
      std::optional<ScopeId> scope_id;
      if (reference.scope) {
        scope_id = ++last_scope_id;
        table.command_scopes.emplace(*scope_id, *reference.scope);
      }
      const auto [manifest_key, identifier] = split_reference(reference.reference);
      if (manifest_key.empty()) {
        return fw::fail(capability.identifier +
                        ": reference without a manifest: " + reference.reference);
      }
      auto expanded = expand(manifests, manifest_key, identifier, scope_id, reached, 0);
      if (!expanded) return fw::fail(capability.identifier + ": " + expanded.error());
    }
    if (auto added = append_grants(capability, reached.allowed, table.allowed_commands); !added) {
      return fw::fail(capability.identifier + ": " + added.error());
    }
    if (auto added = append_grants(capability, reached.denied, table.denied_commands); !added) {
      return fw::fail(capability.identifier + ": " + added.error());
    }
  }
  return table;
}

}  // namespace qor::config
