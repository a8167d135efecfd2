#pragma once

// Plain C++ with no framework dependency, so fuzzed and standard-library-only modules use it too.
//
// Most texts that cross the page channel are ASCII through and through (base64 above all), so
// converting, measuring and escaping them first take the longest ASCII run many characters at a
// time, and only what follows a run goes character by character.

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor::fw {

// How many of the `count` UTF-16 units at `units` are ASCII before the first that is not; those
// are written to `out` as bytes.
inline std::size_t narrow_ascii_run(const char16_t* units, std::size_t count, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(block, high_bits), zero);
    if (_mm_movemask_epi8(ascii) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(block, block));
  }
#endif
  for (; i < count && units[i] < 0x80; ++i) out[i] = static_cast<char>(units[i]);
  return i;
}

// How many bytes at the start of `bytes` a JSON string holds as they are: ASCII that is neither a
// control character, a quote nor a backslash.
inline std::size_t plain_json_run(std::string_view bytes) {
  const auto plain = [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value < 0x80 && byte != '"' && byte != '\\';
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // As signed bytes, exactly 0x20-0x7F are above 0x1F.
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash));
    const __m128i kept = _mm_andnot_si128(special, _mm_cmpgt_epi8(block, below_space));
    if (_mm_movemask_epi8(kept) != 0xFFFF) break;
  }
#endif
  while (i < bytes.size() && plain(bytes[i])) ++i;
  return i;
}

}  // namespace qor::fw
