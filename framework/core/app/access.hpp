#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/core/dispatch/command.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw {

struct AccessDecision {
  bool allowed = false;
  std::vector<CommandScope> scopes;  // of the grants that admitted the call
};

// Decides a call before any handler runs, from the command key, the caller's origin as the web
// view knows it, and the calling window's label.
using AccessCheck = std::function<AccessDecision(const std::string& key, const CallerOrigin& origin,
                                                 const std::string& window_label)>;

inline std::string not_allowed_error(const std::string& key) {
  return "Command " + excerpt(key) + " not allowed by ACL";
}

inline std::string not_found_error(const std::string& command) {
  return "Command " + excerpt(command) + " not found";
}

}  // namespace qor::fw
