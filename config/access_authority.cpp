#include "config/access_authority.hpp"

#include <algorithm>

#include "framework/core/url/url.hpp"

namespace qor::config {
namespace {

bool any_matches(const std::vector<fw::GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const fw::GlobPattern& pattern) { return pattern.matches(label); });
}

// The caller as the grants see it: a remote page's URL as parsed when its document was bound.
class Caller {
 public:
  Caller(const fw::CallerOrigin& origin, std::string_view label) : origin_(origin), label_(label) {}

  bool admitted_by(const CommandGrant& grant) const {
    // The web view of a window carries the window's label.
    if (!any_matches(grant.windows, label_) && !any_matches(grant.webviews, label_)) return false;
    if (std::holds_alternative<LocalContext>(grant.context)) return origin_.local;
    if (origin_.local) return false;
    return origin_.parsed && std::get<RemoteContext>(grant.context).url.matches(*origin_.parsed);
  }

 private:
  const fw::CallerOrigin& origin_;
  std::string_view label_;
};

}  // namespace

AccessAuthority::AccessAuthority(AclManifests manifests, AccessTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {
  for (const auto& [id, scope] : table_.command_scopes) {
    scope_records_.emplace(id, fw::CommandScope{scope.allow, scope.deny});
  }
}

fw::AccessDecision AccessAuthority::check(std::string_view key, const fw::CallerOrigin& origin,
                                          std::string_view window_label) const {
  Caller caller(origin, window_label);
  if (const auto denied = table_.denied_commands.find(key);
      denied != table_.denied_commands.end() &&
      std::any_of(denied->second.begin(), denied->second.end(),
                  [&](const CommandGrant& grant) { return caller.admitted_by(grant); })) {
    return {};
  }

  fw::AccessDecision decision;
  if (const auto allowed = table_.allowed_commands.find(key);
      allowed != table_.allowed_commands.end()) {
    for (const auto& grant : allowed->second) {
      if (!caller.admitted_by(grant)) continue;
      decision.allowed = true;
      if (grant.scope_id) {
        if (const auto scope = scope_records_.find(*grant.scope_id);
            scope != scope_records_.end()) {
          decision.scopes.push_back(scope->second);
        }
      }
    }
  }
  if (decision.allowed) return decision;

  // Application-level commands have no key: the program's own pages may call them while the
  // program keeps no manifest for them.
  const bool plugin_command = key.starts_with(kPluginKeyPrefix);
  decision.allowed = !plugin_command && origin.local && !table_.has_app_acl;
  return decision;
}

}  // namespace qor::config
