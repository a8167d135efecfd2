#include "framework/core/url/glob.hpp"

#include <gtest/gtest.h>

#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(GlobPattern, MatchesLabelsAndUrls) {
  const GlobCase cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"aux-*", "aux-3", true},
      {"aux-*", "aux-", true},
      {"aux-*", "aux-some/label", true},
      {"aux-*", "aux", false},
      {"aux-*", "xaux-1", false},
      {"callout", "callout", true},
      {"callout", "callout-2", false},
      {"*", "", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc d", false},
      {"*-*-*", "a-b", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[!ab]x", "cx", true},
      {"v[0-9]", "v7", true},
      {"v[0-9]", "vx", false},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[]]", "]", true},
      {"http://**", "http://qorapp.example/a/b?c", true},
      {"https://**", "http://qorapp.example/", false},
      {"https://**", "https://", true},
      {"mailto:*", "mailto:a@b.example", true},
      {"**", "anything/at/all", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    const auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.has_value()) << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches);
    EXPECT_EQ(glob->source(), c.pattern);
    // The opener's scope check goes through the same matcher.
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
  }
}

TEST(GlobPattern, LongTextsWithManyStarsStayLinear) {
  const auto glob = GlobPattern::compile("*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.has_value());
  EXPECT_FALSE(glob->matches(std::string(100000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(100000, 'a') + "b"));
}

TEST(GlobPattern, RefusesBrokenSets) {
  for (const char* pattern : {"[ab", "[!", "x[z-a]", "[\xc3\xa9]"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(GlobPattern::compile(pattern).has_value());
    EXPECT_FALSE(glob_match(pattern, pattern));
  }
}

}  // namespace
}  // namespace qor::fw
