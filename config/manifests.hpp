#pragma once

#include <string>
#include <string_view>

#include "config/acl.hpp"
#include "framework/core/base/result.hpp"

namespace qor::config {

// The core app command that reports the version of our desktop framework layer.
inline constexpr std::string_view kFrameworkVersionCommand = "toolkit_version";

// "allow-" / "deny-" + the command name with every underscore written as a hyphen.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The 25 permission manifests, each permission formed from its command by the rule above.
fw::Result<AclManifests> build_acl_manifests();

}  // namespace qor::config
