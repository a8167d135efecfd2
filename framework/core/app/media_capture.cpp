/*
 * Grants capture by comparing parsed origins, so differences in path or query don't matter.
 */
#include "framework/core/app/media_capture.hpp"

#include <string>

#include "framework/core/url/url.hpp"

namespace qor::fw {
namespace {

std::string origin_of(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->opaque) return {};
  return url->origin();
}

}  // namespace

bool media_capture_allowed(std::string_view requesting_origin, std::string_view top_level_url,
                           std::string_view allowed_origin) {
  const std::string allowed = origin_of(allowed_origin);
  // Text that fails to parse also gives an empty origin; without this check two such texts would
  // match and be granted.
  if (allowed.empty()) return false;
  return origin_of(requesting_origin) == allowed && origin_of(top_level_url) == allowed;
}

}  // namespace qor::fw
