#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qor::exitnode {

inline constexpr const char* kExitEventName = "exitnode://event";

enum class ExitEventKind { data, error, closed };

// The payload of "exitnode://event". `data` holds the bytes of one read as base64 text and is
// present in "data" events only. "error" comes just before "closed" when the stream did not end as
// its peer ended it: the program cut it short, and bytes either way may be missing.
struct ExitEvent {
  std::uint32_t stream = 0;
  ExitEventKind kind = ExitEventKind::data;
  std::optional<std::string> data;
};

// Compact JSON with the keys in the order stream, kind, data; an absent `data` is left out.
std::string serialize_exit_event(const ExitEvent& event);

// The same text for the "data" event of one read, with the bytes encoded straight into `json`.
// `json` is overwritten and keeps its capacity, so a reader that reuses it allocates nothing.
void write_data_event(std::string& json, std::uint32_t stream, std::span<const std::uint8_t> bytes);

}  // namespace qor::exitnode
