/*
 * Builds the JSON text of stream events in two ways: by appending to a new string for any kind,
 * and by filling a reused string of exactly computed size for the data event of each read. Both
 * have to produce the same keys in the same order.
 */
#include "src/exitnode/exit_event.hpp"

#include <algorithm>
#include <charconv>

#include "framework/core/text/base64_codec.hpp"

namespace qor::exitnode {

// Written by hand: the field order is fixed, and neither the kind nor base64 text ever needs JSON
// escaping.
std::string serialize_exit_event(const ExitEvent& event) {
  const std::string stream = std::to_string(event.stream);
  const char* kind = event.kind == ExitEventKind::data    ? "data"
                     : event.kind == ExitEventKind::error ? "error"
                                                          : "closed";
  std::string json;
  // Without data the longest text is 37 characters (a ten-digit id and "closed"), so 40 suffices;
  // with data this is only a close estimate, and append grows the string if needed.
  json.reserve(40 + (event.data ? event.data->size() : 0));
  json.append("{\"stream\":").append(stream).append(",\"kind\":\"").append(kind).append("\"");
  if (event.data) json.append(",\"data\":\"").append(*event.data).append("\"");
  json.append("}");
  return json;
}

void write_data_event(std::string& json, std::uint32_t stream,
                      std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kBefore = "{\"stream\":";
  static constexpr std::string_view kKind = ",\"kind\":\"data\",\"data\":\"";
  // A 32-bit id has at most ten digits, so the conversion cannot run out of space.
  char id[16];
  const auto id_end = std::to_chars(id, id + sizeof id, stream).ptr;
  const std::size_t id_size = static_cast<std::size_t>(id_end - id);
  const std::size_t text_size = fw::base64_encoded_length(bytes.size());
  // The last 2 are the closing quote and brace. Stream 7 with 3 bytes: 10 + 1 + 23 + 4 + 2 = 40.
  const std::size_t size = kBefore.size() + id_size + kKind.size() + text_size + 2;
  // Skips zero-filling the new characters, so the callback must write every one of the size it
  // returns.
  json.resize_and_overwrite(size, [&](char* out, std::size_t) {
    char* at = std::copy(kBefore.begin(), kBefore.end(), out);
    at = std::copy(id, id_end, at);
    at = std::copy(kKind.begin(), kKind.end(), at);
    fw::encode_base64_into(bytes, at);
    at += text_size;
    *at++ = '"';
    *at++ = '}';
    return size;
  });
}

}  // namespace qor::exitnode
