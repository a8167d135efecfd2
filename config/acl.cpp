#include "config/acl.hpp"

namespace qor::config {

std::string command_key(std::string_view manifest_key, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  std::string key(kPluginKeyPrefix);
  key.append(manifest_key).append("|").append(command);
  return key;
}

}  // namespace qor::config
