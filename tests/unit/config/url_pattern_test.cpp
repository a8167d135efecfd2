#include "framework/core/url/url_pattern.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

TEST(UrlPattern, AnOriginLeavesPathQueryAndFragmentOpenAndFixesThePort) {
  const auto pattern = UrlPattern::compile("https://QorApp.example");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->source(), "https://QorApp.example");
  EXPECT_EQ(pattern->component(UrlPattern::kProtocol), "https");
  EXPECT_EQ(pattern->component(UrlPattern::kUsername), "*");
  EXPECT_EQ(pattern->component(UrlPattern::kPassword), "*");
  EXPECT_EQ(pattern->component(UrlPattern::kHostname), "qorapp.example");
  EXPECT_EQ(pattern->component(UrlPattern::kPort), "");
  EXPECT_EQ(pattern->component(UrlPattern::kPathname), "*");
  EXPECT_EQ(pattern->component(UrlPattern::kSearch), "*");
  EXPECT_EQ(pattern->component(UrlPattern::kHash), "*");
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

TEST(UrlPattern, MatchesOnTheParsedUrl) {
  const MatchCase cases[] = {
      {"https://qorapp.example", "https://qorapp.example", true},
      {"https://qorapp.example", "https://qorapp.example/", true},
      {"https://qorapp.example", "https://qorapp.example/app?ch=1#msg/1/2", true},
      {"https://qorapp.example", "HTTPS://QORAPP.EXAMPLE/app", true},
      {"https://qorapp.example", "https://qorapp.example:443/app", true},
      {"https://qorapp.example", "https://qorapp%2Eexample/", true},
      {"https://qorapp.example", "https://user:pw@qorapp.example/", true},
      {"https://qorapp.example", "https://qorapp.example.evil.test/", false},
      {"https://qorapp.example", "https://evil.qorapp.example/", false},
      {"https://qorapp.example", "https://staging.qorapp.example/", false},
      {"https://qorapp.example", "http://qorapp.example/", false},
      {"https://qorapp.example", "wss://qorapp.example/", false},
      {"https://qorapp.example", "https://qorapp.example:8443/", false},
      {"https://qorapp.example", "https://qorapp.example@evil.test/", false},
      {"https://qorapp.example", "https://qorapp.example.:443/", false},
      {"https://qorapp.example", "https://qorapp.exampl/", false},
      {"https://qorapp.example", "mailto:x@qorapp.example", false},
      {"https://qorapp.example", "not a url", false},
      {"https://qorapp.example", "", false},
      {"https://qor.localhost:8443", "https://qor.localhost:8443/x", true},
      {"https://qor.localhost:8443", "https://qor.localhost/x", false},
      {"https://qorapp.example:443", "https://qorapp.example/", true},
      {"https://qorapp.example:08443", "https://qorapp.example:8443/", true},
      {"https://qorapp.example/docs/*", "https://qorapp.example/docs/a", true},
      {"https://qorapp.example/docs/*", "https://qorapp.example/app", false},
      {"https://qorapp.example/", "https://qorapp.example/", true},
      {"https://qorapp.example/", "https://qorapp.example/app", false},
      {"https://qorapp.example/?a=1", "https://qorapp.example/?a=1#x", true},
      {"https://qorapp.example/?a=1", "https://qorapp.example/?a=2", false},
      {"https://qorapp.example/#top", "https://qorapp.example/?a=1#top", false},
      {"https://qorapp.example?a=1#*", "https://qorapp.example/?a=1#x", true},
      {"https://*.qorapp.example", "https://staging.qorapp.example/", true},
      {"https://*.qorapp.example", "https://qorapp.example/", false},
      {"https://qorapp.example:*", "https://qorapp.example:8443/", true},
      {"*://qorapp.example", "http://qorapp.example/", true},
      {"https://qorapp.example/a\\*b", "https://qorapp.example/a*b", true},
      {"https://qorapp.example/a\\*b", "https://qorapp.example/aXb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches);
  }
}

TEST(UrlPattern, RefusesWhatItCannotMatchFaithfully) {
  for (const char* text :
       {"qorapp.example", "https:qorapp.example", "https://qorapp.example/:id",
        "https://qorapp.example/(a|b)", "https://{www.}?qorapp.example",
        "https://qorapp.example/*?q", "https://qorapp.example:44a", "https://qorapp.example:65536",
        "https://qor app.example", "https://qorapp.example/a\\"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UrlPattern::compile(text).has_value());
  }
}

}  // namespace
}  // namespace qor::fw
