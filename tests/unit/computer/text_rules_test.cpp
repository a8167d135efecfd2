#include "src/computer/text_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/core/text/utf8.hpp"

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
    EXPECT_EQ(fw::is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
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
