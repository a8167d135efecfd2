// The shuffle kernel on 32 characters at a time: the same steps as the SSSE3 one in each 128-bit
// half (shuffles do not cross halves), with the halves joined on load and store.

#include "framework/core/text/base64_x86.hpp"

#if QOR_BASE64_X86
#include <immintrin.h>

namespace qor::fw {
namespace {

#define QOR_AVX2 __attribute__((target("avx2")))

// The same 16 bytes in both halves.
QOR_AVX2 __m256i both_halves(__m128i half) {
  return _mm256_broadcastsi128_si256(half);
}

// Bytes b0 b1 b2 of a group as b1 b0 b2 b1 in a 32-bit lane: the four 6-bit fields then sit at
// bits 10, 4, 22 and 16, two per 16-bit half, where multiplies can move them.
QOR_AVX2 __m256i six_bit_fields(__m256i spread) {
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                         _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(high, low);
}

// A field's ASCII is the field plus an offset that depends on its range: 0-25 "A-Z", 26-51 "a-z",
// 52-61 "0-9", 62 "+", 63 "/". The range gives an index: 13 for 0-25, 0 for 26-51, 1-10 for
// 52-61, 11 and 12 for 62 and 63.
QOR_AVX2 __m256i ascii_of(__m256i fields) {
  const __m256i offsets = both_halves(
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
  __m256i index = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields);
  index = _mm256_or_si256(index, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, index), fields);
}

QOR_AVX2 std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out) {
  const __m256i spread =
      both_halves(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  std::size_t done = 0;
  // 12 bytes per half, each half loaded as 16 bytes.
  for (; size - done >= 28; done += 24, out += 32) {
    const auto* at = reinterpret_cast<const __m128i*>(in + done);
    const auto* second = reinterpret_cast<const __m128i*>(in + done + 12);
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(at)),
                                                  _mm_loadu_si128(second), 1);
    const __m256i text = ascii_of(six_bit_fields(_mm256_shuffle_epi8(bytes, spread)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
  }
  return done;
}

// A character is valid when the bits its low nibble marks as wrong miss the bit of its high
// nibble's class: 2 ("+" at B, "/" at F), 3 (digits 0-9), 4 and 6 (letters at 1-F), 5 and 7
// (letters at 0-A); every other high nibble has the bit that every low nibble marks.
QOR_AVX2 bool all_symbols(__m256i text, __m256i high_nibbles) {
  const __m256i wrong_for_low =
      both_halves(_mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                0x1A, 0x1B, 0x1B, 0x1B, 0x1A));
  const __m256i class_of_high =
      both_halves(_mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                0x10, 0x10, 0x10, 0x10, 0x10));
  const __m256i low_nibbles = _mm256_and_si256(text, _mm256_set1_epi8(0x0F));
  const __m256i clash = _mm256_and_si256(_mm256_shuffle_epi8(wrong_for_low, low_nibbles),
                                         _mm256_shuffle_epi8(class_of_high, high_nibbles));
  return _mm256_testz_si256(clash, clash);
}

// A valid symbol's value is the symbol plus an offset chosen by its high nibble, with "/" moved
// to index 1 so that it parts from "+".
QOR_AVX2 __m256i values_of(__m256i text, __m256i high_nibbles) {
  const __m256i offsets = both_halves(_mm_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A',
                                                    26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i index =
      _mm256_add_epi8(high_nibbles, _mm256_cmpeq_epi8(text, _mm256_set1_epi8('/')));
  return _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, index));
}

// Four 6-bit values per lane into three bytes: twelve bytes per half, joined into the front 24.
QOR_AVX2 __m256i packed_bytes(__m256i values) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i halves = _mm256_shuffle_epi8(
      groups, both_halves(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)));
  return _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

QOR_AVX2 std::size_t decode_blocks(const char* in, std::size_t size, std::uint8_t* out) {
  std::size_t done = 0;
  // Stores 32 bytes for 24, so it stops while the room still has those 8 more.
  for (; size - done >= 44; done += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i high_nibbles =
        _mm256_and_si256(_mm256_srli_epi32(text, 4), _mm256_set1_epi8(0x0F));
    if (!all_symbols(text, high_nibbles)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        packed_bytes(values_of(text, high_nibbles)));
  }
  return done;
}

#undef QOR_AVX2

}  // namespace

const Base64Kernel kBase64Avx2{"avx2", encode_blocks, decode_blocks};

}  // namespace qor::fw
#endif
