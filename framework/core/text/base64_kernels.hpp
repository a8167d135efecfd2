#pragma once

// The bulk loops of the base64 codec, one set per instruction set. A kernel only ever does the easy
// middle of the work: whole blocks of bytes to encode, whole blocks of clean symbols to decode. The
// codec does the rest (tails, padding, every error) the same way whichever kernel ran, so all of
// them accept and refuse exactly the same texts. Pure, like the codec: no framework headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qor::fw {

// The standard alphabet: a symbol's value is its index.
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each of the first `N` characters; `outside` for those not in the alphabet. Only
// ever evaluated while compiling, so no kernel's instruction set reaches a shared copy of it.
template <std::size_t N>
consteval std::array<std::uint8_t, N> base64_symbol_values(std::uint8_t outside) {
  std::array<std::uint8_t, N> values{};
  for (auto& value : values) value = outside;
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return values;
}

struct Base64Kernel {
  std::string_view name;
  // Encodes whole blocks from the front of `size` bytes into `out`: the bytes taken, a multiple of
  // three; their base64_encoded_length() characters are written.
  std::size_t (*encode_blocks)(const std::uint8_t* in, std::size_t size, char* out);
  // Decodes whole blocks from the front of `size` characters (a multiple of four) and stops before
  // the first block holding anything but alphabet symbols: the characters taken, a multiple of
  // four. Writes no further than `size / 4 * 3` bytes into `out`.
  std::size_t (*decode_blocks)(const char* in, std::size_t size, std::uint8_t* out);
};

// No bulk loop: the codec's own scalar code does all of it. Runs anywhere.
extern const Base64Kernel kBase64Scalar;

// The kernels this processor runs, fastest first; the scalar one is always last.
std::span<const Base64Kernel* const> base64_kernels();
// The fastest of them, chosen once.
const Base64Kernel& base64_kernel();

}  // namespace qor::fw
