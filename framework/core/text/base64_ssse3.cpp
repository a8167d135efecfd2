// 16 characters at a time with byte shuffles: 12 bytes spread into four 6-bit fields per 32-bit
// lane and mapped to ASCII by range, and back, with validation by two nibble lookups.

#include "framework/core/text/base64_x86.hpp"

#if QOR_BASE64_X86
#include <immintrin.h>

namespace qor::fw {
namespace {

#define QOR_SSSE3 __attribute__((target("ssse3")))

// Bytes b0 b1 b2 of a group, laid out as b1 b0 b2 b1 in a 32-bit lane: then the four 6-bit fields
// sit at bits 10, 4, 22 and 16, two per 16-bit half, where multiplies can move them.
QOR_SSSE3 __m128i six_bit_fields(__m128i spread) {
  const __m128i high = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)),
                                       _mm_set1_epi32(0x04000040));
  const __m128i low = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)),
                                      _mm_set1_epi32(0x01000010));
  return _mm_or_si128(high, low);
}

// A field's ASCII is the field plus an offset that depends on its range: 0-25 "A-Z", 26-51 "a-z",
// 52-61 "0-9", 62 "+", 63 "/". The range gives an index: 13 for 0-25, 0 for 26-51, 1-10 for
// 52-61, 11 and 12 for 62 and 63.
QOR_SSSE3 __m128i ascii_of(__m128i fields) {
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  __m128i index = _mm_subs_epu8(fields, _mm_set1_epi8(51));
  const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), fields);
  index = _mm_or_si128(index, _mm_and_si128(upper, _mm_set1_epi8(13)));
  return _mm_add_epi8(_mm_shuffle_epi8(offsets, index), fields);
}

QOR_SSSE3 std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  std::size_t done = 0;
  // Loads 16 bytes and uses 12.
  for (; size - done >= 16; done += 12, out += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i text = ascii_of(six_bit_fields(_mm_shuffle_epi8(bytes, spread)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
  }
  return done;
}

// A character is valid when the bits its low nibble marks as wrong miss the bit of its high
// nibble's class: 2 ("+" at B, "/" at F), 3 (digits 0-9), 4 and 6 (letters at 1-F), 5 and 7
// (letters at 0-A); every other high nibble has the bit that every low nibble marks.
QOR_SSSE3 bool all_symbols(__m128i text, __m128i high_nibbles) {
  const __m128i wrong_for_low = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i class_of_high = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i low_nibbles = _mm_and_si128(text, _mm_set1_epi8(0x0F));
  const __m128i clash = _mm_and_si128(_mm_shuffle_epi8(wrong_for_low, low_nibbles),
                                      _mm_shuffle_epi8(class_of_high, high_nibbles));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) == 0xFFFF;
}

// A valid symbol's value is the symbol plus an offset chosen by its high nibble, with "/" moved
// to index 1 so that it parts from "+".
QOR_SSSE3 __m128i values_of(__m128i text, __m128i high_nibbles) {
  const __m128i offsets = _mm_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a',
                                        26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i index = _mm_add_epi8(high_nibbles, _mm_cmpeq_epi8(text, _mm_set1_epi8('/')));
  return _mm_add_epi8(text, _mm_shuffle_epi8(offsets, index));
}

// Four 6-bit values per lane into three bytes, the twelve bytes at the front.
QOR_SSSE3 __m128i packed_bytes(__m128i values) {
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(groups,
                          _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

QOR_SSSE3 std::size_t decode_blocks(const char* in, std::size_t size, std::uint8_t* out) {
  std::size_t done = 0;
  // Stores 16 bytes for 12, so it stops while the room still has those 4 more.
  for (; size - done >= 24; done += 16, out += 12) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi32(text, 4), _mm_set1_epi8(0x0F));
    if (!all_symbols(text, high_nibbles)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed_bytes(values_of(text, high_nibbles)));
  }
  return done;
}

#undef QOR_SSSE3

}  // namespace

const Base64Kernel kBase64Ssse3{"ssse3", encode_blocks, decode_blocks};

}  // namespace qor::fw
#endif
