#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::fw::updater {

// A semantic version; build metadata is kept out because it plays no part in the order.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; a leading "v" is accepted because release tags often carry
// one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` orders before, with or after `b` by semantic-version
// precedence.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace qor::fw::updater
