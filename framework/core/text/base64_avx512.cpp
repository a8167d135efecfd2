// 64 characters at a time with AVX-512 VBMI byte permutes: a 64-entry permute is the whole
// alphabet, a 128-entry one the whole decoding table, and a multishift cuts out the 6-bit fields.

#include "framework/core/text/base64_x86.hpp"

#if QOR_BASE64_X86
#include <immintrin.h>

#include <array>

namespace qor::fw {
namespace {

#define QOR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

constexpr std::uint8_t kNotSymbol = 0x80;
// Permutes and multishifts go through their zero-masked forms with every lane on: same result, and
// GCC 12's unmasked ones start from an undefined vector that trips -Wmaybe-uninitialized.
constexpr __mmask64 kAllBytes = ~std::uint64_t{0};

// Bytes b0 b1 b2 of each group as b1 b0 b2 b1 in a 32-bit lane.
constexpr std::array<std::uint8_t, 64> make_spread() {
  constexpr std::uint8_t kOrder[] = {1, 0, 2, 1};
  std::array<std::uint8_t, 64> index{};
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = 3 * (i / 4) + kOrder[i % 4];
  return index;
}

// The three bytes of each 32-bit lane's 24-bit value, high first, packed to the front 48 bytes.
constexpr std::array<std::uint8_t, 64> make_pack() {
  constexpr std::uint8_t kOrder[] = {2, 1, 0};
  std::array<std::uint8_t, 64> index{};
  for (std::size_t i = 0; i < 48; ++i) index[i] = 4 * (i / 3) + kOrder[i % 3];
  return index;
}

constexpr auto kSpread = make_spread();
constexpr auto kPack = make_pack();
// The value of each 7-bit character, kNotSymbol outside the alphabet.
constexpr auto kValues = base64_symbol_values<128>(kNotSymbol);

// In the lane b1 b0 b2 b1 the fields of a, b, c and d start at bits 10, 4, 22 and 16; the next
// lane of the 64-bit word at those plus 32.
constexpr std::uint64_t kFieldStarts = 0x3036242a1016040aULL;

QOR_AVX512 std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out) {
  const __m512i spread = _mm512_loadu_si512(kSpread.data());
  const __m512i alphabet = _mm512_loadu_si512(kBase64Alphabet);
  const __m512i starts = _mm512_set1_epi64(static_cast<long long>(kFieldStarts));
  std::size_t done = 0;
  // Loads 64 bytes and uses 48: plain loads, as masked ones are slow on some processors.
  for (; size - done >= 64; done += 48, out += 64) {
    const __m512i bytes = _mm512_loadu_si512(in + done);
    const __m512i lanes = _mm512_maskz_permutexvar_epi8(kAllBytes, spread, bytes);
    // The permute reads only the low six bits of each field, so the bits above need no masking.
    const __m512i fields = _mm512_maskz_multishift_epi64_epi8(kAllBytes, starts, lanes);
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAllBytes, fields, alphabet));
  }
  return done;
}

QOR_AVX512 std::size_t decode_blocks(const char* in, std::size_t size, std::uint8_t* out) {
  const __m512i low_table = _mm512_loadu_si512(kValues.data());
  const __m512i high_table = _mm512_loadu_si512(kValues.data() + 64);
  const __m512i pack = _mm512_loadu_si512(kPack.data());
  std::size_t done = 0;
  // Stores 64 bytes for 48, so it stops while the room still has those 16 more: a masked store
  // would need no room but is slow on some processors.
  for (; size - done >= 88; done += 64, out += 48) {
    const __m512i text = _mm512_loadu_si512(in + done);
    const __m512i values = _mm512_permutex2var_epi8(low_table, text, high_table);
    // Characters of 128 and up have the top bit themselves; those outside the alphabet below get
    // it from the table.
    if (_mm512_movepi8_mask(_mm512_or_si512(text, values)) != 0) break;
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAllBytes, pack, groups));
  }
  return done;
}

#undef QOR_AVX512

}  // namespace

const Base64Kernel kBase64Avx512Vbmi{"avx512vbmi", encode_blocks, decode_blocks};

}  // namespace qor::fw
#endif
