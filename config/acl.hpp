#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/core/text/json.hpp"
#include "framework/core/url/glob.hpp"
#include "framework/core/url/url_pattern.hpp"

namespace qor::config {

// The data of the access authority: permission manifests, and the access table resolved from the
// capabilities. Every map is sorted by key in byte order.

using ScopeValue = fw::JsonValue;

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;               // never 0 when present
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Permission identifiers of the same manifest, or "<manifest key>:<identifier>", in stored order.
  std::vector<std::string> members;
};

struct AclManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<fw::JsonValue> global_scope_schema;
};

using AclManifests = std::map<std::string, AclManifest, std::less<>>;

struct LocalContext {};  // the program's own pages
struct RemoteContext {   // pages whose URL matches the pattern
  fw::UrlPattern url;
};
using GrantContext = std::variant<LocalContext, RemoteContext>;

using ScopeId = std::uint64_t;

struct CommandGrant {
  GrantContext context;
  std::vector<fw::GlobPattern> windows;   // sorted by source text
  std::vector<fw::GlobPattern> webviews;  // sorted by source text
  std::optional<ScopeId> scope_id;
};

struct ResolvedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessTable {
  CommandGrants allowed_commands;
  CommandGrants denied_commands;
  std::map<ScopeId, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope, std::less<>> global_scopes;
  bool has_app_acl = false;  // a manifest of the program's own application-level commands
};

inline constexpr std::string_view kPluginKeyPrefix = "plugin:";

// "plugin:" + the manifest key without a leading "core:" + "|" + the command name.
std::string command_key(std::string_view manifest_key, std::string_view command);

}  // namespace qor::config
