#include "framework/core/url/url.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

struct ParseCase {
  const char* input;
  const char* href;  // nullptr: the text is not a URL
  const char* host;
  std::optional<std::uint16_t> port;
};

TEST(ParseUrl, ReadsWhatTheUrlStandardReads) {
  const ParseCase cases[] = {
      // Upper case and the default port give the plain origin.
      {"HTTPS://QORAPP.Example:443/App?x=1#f", "https://qorapp.example/App?x=1#f", "qorapp.example",
       std::nullopt},
      {"https://qorapp.example:0443", "https://qorapp.example/", "qorapp.example", std::nullopt},
      {"https://qorapp.example:8443/", "https://qorapp.example:8443/", "qorapp.example", 8443},
      {"http://qorapp.example:80", "http://qorapp.example/", "qorapp.example", std::nullopt},
      {"https://qorapp.example:/", "https://qorapp.example/", "qorapp.example", std::nullopt},
      // The host is what follows the last "@" of the authority.
      {"https://qorapp.example@evil.test/", "https://qorapp.example@evil.test/", "evil.test",
       std::nullopt},
      {"https://a@qorapp.example:b@evil.test/", "https://a@qorapp.example:b@evil.test/",
       "evil.test", std::nullopt},
      // The authority ends at "/", "\", "?" and "#".
      {"https://qorapp.example?x@evil.test", "https://qorapp.example/?x@evil.test",
       "qorapp.example", std::nullopt},
      {"https://qorapp.example#@evil.test", "https://qorapp.example/#@evil.test", "qorapp.example",
       std::nullopt},
      {"https://qorapp.example\\@evil.test/", "https://qorapp.example/@evil.test/",
       "qorapp.example", std::nullopt},
      {"https:\\\\qorapp.example\\a", "https://qorapp.example/a", "qorapp.example", std::nullopt},
      {"https:qorapp.example/a", "https://qorapp.example/a", "qorapp.example", std::nullopt},
      // Percent-encoded hosts are decoded, numbers are IPv4 addresses.
      {"https://qorapp%2Eexample/", "https://qorapp.example/", "qorapp.example", std::nullopt},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", std::nullopt},
      {"http://4294967295/", "http://255.255.255.255/", "255.255.255.255", std::nullopt},
      {"http://0300.0250.0.1/", "http://192.168.0.1/", "192.168.0.1", std::nullopt},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/", "[::1]", 8080},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]",
       std::nullopt},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", std::nullopt},
      // Controls around the URL and tabs or newlines inside it are dropped.
      {" \thttps://qor\napp.example/\n", "https://qorapp.example/", "qorapp.example", std::nullopt},
      // Other schemes.
      {"file:///home/qor/a.txt", "file:///home/qor/a.txt", "", std::nullopt},
      {"file://localhost/a", "file:///a", "", std::nullopt},
      {"mailto:someone@qorapp.example", "mailto:someone@qorapp.example", "", std::nullopt},
      {"qor://channel/abc", "qor://channel/abc", "channel", std::nullopt},
      {"qor://Channel/abc", "qor://Channel/abc", "Channel", std::nullopt},
      // Not URLs.
      {"qorapp.example/app", nullptr, nullptr, std::nullopt},
      {"https://", nullptr, nullptr, std::nullopt},
      {"https://:443/", nullptr, nullptr, std::nullopt},
      {"https://qor app.example/", nullptr, nullptr, std::nullopt},
      {"https://qorapp.example:99999/", nullptr, nullptr, std::nullopt},
      {"https://qorapp.example:44a/", nullptr, nullptr, std::nullopt},
      {"https://qorapp%2Fexample/", nullptr, nullptr, std::nullopt},
      {"https://qorapp%00example/", nullptr, nullptr, std::nullopt},
      {"https://b\xc3\xbc"
       "cher.example/",
       nullptr, nullptr, std::nullopt},
      {"http://1.2.3.256/", nullptr, nullptr, std::nullopt},
      {"http://4294967296/", nullptr, nullptr, std::nullopt},
      {"http://1.2.3.4.5/", nullptr, nullptr, std::nullopt},
      {"http://[1::2::3]/", nullptr, nullptr, std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, std::nullopt},
      {"http://[::1/", nullptr, nullptr, std::nullopt},
      {"http://[::1.2.3.04]/", nullptr, nullptr, std::nullopt},
      {"1http://a.example/", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href, c.href);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
}

TEST(ParseUrl, SplitsEveryComponent) {
  const auto url = parse_url("https://user:pass@QorApp.example:8443/a/b?q=1#frag");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "pass");
  EXPECT_EQ(url->host, "qorapp.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_FALSE(url->opaque);
  EXPECT_TRUE(url->special());
  EXPECT_EQ(url->origin(), "https://qorapp.example:8443");
}

}  // namespace
}  // namespace qor::fw
