#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qor::exitnode {

inline constexpr const char* kExitEventName = "exitnode://event";

enum class ExitEventKind { data, closed };

// The payload of "exitnode://event". `data` holds the bytes of one read as base64 text and is
// present in "data" events only.
struct ExitEvent {
  std::uint32_t stream = 0;
  ExitEventKind kind = ExitEventKind::data;
  std::optional<std::string> data;
};

// Compact JSON with the keys in the order stream, kind, data; an absent `data` is left out.
std::string serialize_exit_event(const ExitEvent& event);

}  // namespace qor::exitnode
