#include "framework/core/text/utf16.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

TEST(Utf8OfUtf16, OneRuleForEveryUnit) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  const std::u16string smile = u"\U0001F600";
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"abc", "abc"},
      {"two bytes", u"\u00e9", "\xC3\xA9"},
      {"three bytes", u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF"},
      {"pair", smile, "\xF0\x9F\x98\x80"},
      {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high at the end", u"a" + smile.substr(0, 1), "a\xEF\xBF\xBD"},
      {"lone high before a letter", smile.substr(0, 1) + u"x", "\xEF\xBF\xBDx"},
      {"lone low", smile.substr(1) + u"x", "\xEF\xBF\xBDx"},
      {"low before high", smile.substr(1) + smile.substr(0, 1), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", smile.substr(0, 1) + smile, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_of_utf16(c.units), c.utf8) << c.name;
}

// ASCII goes many units at a time: every other unit is placed at each point of texts around that
// step, so it falls at the start, inside and at the end of a step and of the tail after the last.
TEST(Utf8OfUtf16, OtherUnitsAnywhereAmongAscii) {
  struct Piece {
    std::u16string units;
    std::string utf8;
  };
  const Piece pieces[] = {
      {u"\u007f", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},
      {std::u16string(1, u'\xDE00'), "\xEF\xBF\xBD"},
      {std::u16string(1, u'\xFF41'), "\xEF\xBD\x81"},  // low byte ASCII, high byte not
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    std::u16string ascii;
    std::string ascii_utf8;
    for (std::size_t i = 0; i < length; ++i) {
      ascii += static_cast<char16_t>(u'!' + i % 90);
      ascii_utf8 += static_cast<char>('!' + i % 90);
    }
    EXPECT_EQ(utf8_of_utf16(ascii), ascii_utf8) << length;
    for (const auto& piece : pieces) {
      for (std::size_t at = 0; at <= length; ++at) {
        const std::u16string units = ascii.substr(0, at) + piece.units + ascii.substr(at);
        const std::string utf8 = ascii_utf8.substr(0, at) + piece.utf8 + ascii_utf8.substr(at);
        EXPECT_EQ(utf8_of_utf16(units), utf8) << length << " at " << at << " " << piece.utf8;
      }
    }
  }
}

}  // namespace
}  // namespace qor::fw
