#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/acl.hpp"
#include "framework/core/base/result.hpp"

namespace qor::config {

// "<manifest key>:<permission identifier>", where "default" names the manifest's default set; a
// reference may carry a scope of its own.
struct PermissionReference {
  std::string reference;
  std::optional<ResolvedScope> scope;
};

// Which pages, in which windows, may use which permissions. Only the table resolved from the
// capabilities exists at run time.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window-label glob patterns
  std::vector<std::string> webviews;     // web-view-label glob patterns
  bool local = false;                    // the program's own pages
  std::vector<std::string> remote_urls;  // URL patterns of remote pages
  std::vector<PermissionReference> permissions;
};

// `local-pages` and `remote-app`, in that order; the remote pattern is the service origin.
std::vector<Capability> app_capabilities();

// Expands every reference into commands and appends one grant per command and context, in the
// order of the capabilities, Local before Remote. Patterns are compiled here, once.
fw::Result<AccessTable> resolve_access_table(const std::vector<Capability>& capabilities,
                                             const AclManifests& manifests);

}  // namespace qor::config
