#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "framework/core/text/json.hpp"

namespace qor::fw {

// Why a value already in memory breaks a limit, or nothing when it is within both: nested deeper
// than `max_depth` arrays and objects, or more than about `max_bytes` when written out. The walk
// keeps one iterator pair per level and stops at the first limit passed, so a value of any depth
// is judged without recursion and without walking more than the allowed part.
std::optional<std::string> json_limit_breach(const JsonValue& value,
                                             std::size_t max_depth = kMaxJsonDepth,
                                             std::size_t max_bytes = kDefaultMaxJsonBytes);

}  // namespace qor::fw
