#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "framework/core/text/json.hpp"

namespace qor::server_setup {

// The progress of the latest installer run, as setup_status shows it.
struct SetupStatus {
  bool running = false;
  bool done = false;
  bool ok = false;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> code;
  std::deque<std::string> lines;  // oldest first
};

// Compact JSON with the fields in their declared order.
std::string serialize_setup_status(const SetupStatus& status);

// The answer of setup_status: the record's text in declared order.
fw::JsonValue setup_status_answer(const SetupStatus& status);

}  // namespace qor::server_setup
