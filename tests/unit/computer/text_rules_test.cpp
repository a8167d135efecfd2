#include "src/computer/text_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::computer {
namespace {

TEST(TextRules, Utf8LossyReplacesEachBrokenSequence) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

TEST(TextRules, TrimsUnicodeWhiteSpace) {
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
    EXPECT_EQ(trim_unicode(c.text), c.both) << c.text;
    EXPECT_EQ(trim_unicode_start(c.text), c.start) << c.text;
  }
}

TEST(TextRules, JoinOutputLinesKeepsTheLastTwelve) {
  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += "line " + std::to_string(i) + "\n";
  std::string last_twelve;
  for (int i = 19; i <= 30; ++i)
    last_twelve += (i > 19 ? "\n" : "") + ("line " + std::to_string(i));

  const struct {
    std::string output;
    std::string joined;
  } cases[] = {
      {thirty, last_twelve},
      {"a\nb\nc", "a\nb\nc"},
      {"a\r\nb\r\n", "a\nb"},  // no empty last line, no carriage returns
      {"a\rb\n", "a\rb"},      // a lone carriage return stays
      {"", ""},
      {"\n", ""},  // one empty line
      {"out"
       "err\n",
       "outerr"},  // output without a last newline runs into the errors
      {"a\n\nb", "a\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_output_lines(c.output), c.joined) << c.output;
}

}  // namespace
}  // namespace qor::computer
