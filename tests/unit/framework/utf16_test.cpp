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

}  // namespace
}  // namespace qor::fw
