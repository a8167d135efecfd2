#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding written and required). Pure: no framework
// headers, so the fuzz build (clang with libstdc++ without <expected>) can compile it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/text/base64_kernels.hpp"

namespace qor::fw {

constexpr std::size_t base64_encoded_length(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

// Writes exactly base64_encoded_length(bytes.size()) characters to `out`. Every kernel gives the
// same text; the choice is only for tests.
void encode_base64_into(std::span<const std::uint8_t> bytes, char* out,
                        const Base64Kernel& kernel = base64_kernel());
std::string encode_base64(std::span<const std::uint8_t> bytes,
                          const Base64Kernel& kernel = base64_kernel());

// Strict decoding: the text's length with padding is a multiple of four, the padding is exactly
// what the length needs, the spare bits of the last symbol are zero, and nothing outside the
// alphabet is allowed. A rejected text carries one of the four decoder messages:
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {offset}."
//   "Invalid padding"
struct Base64Decoded {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> error;
};

Base64Decoded decode_base64(std::string_view text, const Base64Kernel& kernel = base64_kernel());

// Room that decoding `text_length` characters needs: a little more than the bytes it yields.
constexpr std::size_t base64_decode_room(std::size_t text_length) {
  return text_length / 4 * 3 + 3;
}
// Decodes into `out`, which has base64_decode_room(text.size()) bytes: the number of bytes, or the
// decoder's message.
struct Base64DecodedInto {
  std::size_t size = 0;
  std::optional<std::string> error;
};
Base64DecodedInto decode_base64_into(std::string_view text, std::uint8_t* out,
                                     const Base64Kernel& kernel = base64_kernel());

}  // namespace qor::fw
