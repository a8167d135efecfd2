/*
 * Runs tables of byte strings through the UTF-8 validator and the decoder of one leading
 * character. Both must refuse the same kinds of malformed input: truncated sequences, overlong
 * forms, surrogates and stray bytes.
 */
#include "framework/core/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::fw {
namespace {

TEST(IsValidUtf8, AcceptsOnlyStrictUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"plain ASCII text that is longer than eight bytes", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"ok \xc3", false},           // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"12345678\x80"
       "abcdefgh",
       false},  // a stray continuation after an ASCII block
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
  }
}

TEST(DecodeUtf8, ReadsTheCharacterAtTheStartOrNothing) {
  const struct {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
  } cases[] = {
      {"a\xc3\xa9", U'a', 1},
      {"\xc3\xa9z", 0xE9, 2},
      {"\xe2\x80\xa8", 0x2028, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"", 0, 0},
      {"\xff", 0, 0},
      {"\xe2\x82", 0, 0},      // cut short
      {"\xc0\xa0", 0, 0},      // overlong space
      {"\xed\xa0\x80", 0, 0},  // surrogate
  };
  for (const auto& c : cases) {
    // A length of 0 is the sign that nothing was read, for empty and malformed input alike; the
    // code point 0 alone could also be a NUL character. For C3 A9 the payload bits give 0x03 * 64
    // + 0x29 = 0xE9, with length 2, and the z after it is left unread.
    const Utf8Character read = decode_utf8(c.bytes);
    EXPECT_EQ(read.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(read.length, c.length) << c.bytes;
  }
}

}  // namespace
}  // namespace qor::fw
