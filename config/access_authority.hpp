#pragma once

#include <map>
#include <string_view>

#include "config/acl.hpp"
#include "framework/core/app/access.hpp"

namespace qor::config {

// Decides every command call from the manifests and the access table. Immutable once made, so any
// thread may ask at once; a check compiles nothing and allocates only for a scoped grant.
class AccessAuthority {
 public:
  AccessAuthority(AclManifests manifests, AccessTable table);

  fw::AccessDecision check(std::string_view key, const fw::CallerOrigin& origin,
                           std::string_view window_label) const;

  const AclManifests& acl_manifests() const { return manifests_; }
  const AccessTable& table() const { return table_; }

 private:
  AclManifests manifests_;
  AccessTable table_;
  std::map<ScopeId, fw::CommandScope> scope_records_;  // what a command receives per scope id
};

}  // namespace qor::config
