/*
 * Checks trimming against tables of UTF-8 text, where one white space character may take one, two
 * or three bytes and must be removed whole. Text inside the ends stays as it is, and text made of
 * white space alone becomes empty.
 */
#include "framework/core/text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::fw {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t text \t ", "text"},
      {" \t \x0b\x0c ", ""},
      {"\xc2\xa0\xe3\x80\x80wide\xe2\x80\xa8\xc2\x85", "wide"},  // U+00A0 U+3000 U+2028 U+0085
      {"\xe2\x80\x8b"
       "zero width",
       "\xe2\x80\x8b"
       "zero width"},  // U+200B is not white space
      {"in  side", "in  side"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  }
}

TEST(TrimWhiteSpace, TrimsBothEndsOrTheStartOnly) {
  const struct {
    std::string text;
    std::string both;
    std::string start;
  } cases[] = {
      {"  a b \r\n", "a b", "a b \r\n"},
      {"\xC2\xA0"
       "x"
       "\xE3\x80\x80",
       "x", "x\xE3\x80\x80"},  // no-break and ideographic spaces
      {"\t\n", "", ""},
      {"", "", ""},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
    // The start-only form keeps the tail: "  a b \r\n" becomes "a b \r\n" here, but "a b" when
    // both ends are trimmed.
    EXPECT_EQ(trim_white_space_start(c.text), c.start) << c.text;
  }
}

}  // namespace
}  // namespace qor::fw
