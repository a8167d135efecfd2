// Fuzzes the base64 codec: encoding then decoding gives the bytes back, a text that
// decodes is exactly the encoding of its bytes (decoding is strict), and a rejected text gets one
// of the four decoder messages with numbers that fit the text.

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "framework/core/text/base64_codec.hpp"

namespace {

using qor::fw::decode_base64;
using qor::fw::encode_base64;

// Reads a decimal number at the front of `text` and drops it; false when there is none.
bool take_number(std::string_view& text, std::size_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// "{byte}, offset {offset}." naming a character that the text really holds there.
bool names_a_character(std::string_view rest, std::string_view text) {
  std::size_t byte = 0, offset = 0;
  return take_number(rest, byte) && take(rest, ", offset ") && take_number(rest, offset) &&
         rest == "." && offset < text.size() && byte == static_cast<unsigned char>(text[offset]);
}

bool is_decoder_message(std::string_view message, std::string_view text) {
  if (message == "Invalid padding") return true;
  if (take(message, "Invalid input length: ")) {
    std::size_t length = 0;
    return take_number(message, length) && message.empty() && length == text.size();
  }
  if (take(message, "Invalid symbol ")) return names_a_character(message, text);
  if (take(message, "Invalid last symbol ")) return names_a_character(message, text);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  const auto round_trip = decode_base64(encode_base64(bytes));
  if (round_trip.error ||
      !std::equal(round_trip.bytes.begin(), round_trip.bytes.end(), bytes.begin(), bytes.end())) {
    std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode_base64(text);
  if (decoded.error) {
    if (!is_decoder_message(*decoded.error, text)) std::abort();
  } else if (encode_base64(decoded.bytes) != text) {
    std::abort();
  }
  return 0;
}
