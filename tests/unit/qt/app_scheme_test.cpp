#include "framework/qt/app_scheme.hpp"

#include <gtest/gtest.h>

namespace qor::fw::qt {
namespace {

TEST(AppScheme, PagesOfTheProgramResolveToItsOwnOrigin) {
  EXPECT_EQ(resolve_window_url("index.html").toString(), "qor-app://localhost/index.html");
  EXPECT_EQ(resolve_window_url("/callout.html").toString(), "qor-app://localhost/callout.html");
  EXPECT_EQ(resolve_window_url("https://qor.localhost:47443/app?ch=a#msg/a/1").toString(),
            "https://qor.localhost:47443/app?ch=a#msg/a/1");
}

TEST(AppScheme, OnlyItsOwnHostIsLocal) {
  EXPECT_TRUE(is_app_origin(QUrl("qor-app://localhost/index.html")));
  EXPECT_FALSE(is_app_origin(QUrl("qor-app://elsewhere/index.html")));
  EXPECT_FALSE(is_app_origin(QUrl("https://localhost/index.html")));
  EXPECT_FALSE(is_app_origin(QUrl("data:text/html,qor-app://localhost/")));
}

// The scheme handler, the navigation guard and the bridge read a URL of the scheme one way: only
// the canonical form is the application's; every other form of the scheme is refused by all three.
TEST(AppScheme, OnlyTheCanonicalFormOfTheSchemeIsTheApplications) {
  struct Case {
    const char* url;
    bool of_scheme;
    bool app;
  };
  const Case cases[] = {
      {"qor-app://localhost/index.html", true, true},
      {"QOR-APP://LOCALHOST/index.html", true, true},
      {"qor-app://localhost/", true, true},
      {"qor-app://localhost./index.html", true, false},
      {"qor-app:index.html", true, false},
      {"qor-app:/index.html", true, false},
      {"qor-app://[::1]/index.html", true, false},
      {"qor-app://127.0.0.1/index.html", true, false},
      {"qor-app://localhost:80/index.html", true, false},
      {"qor-app://user@localhost/index.html", true, false},
      {"qor-app://localhost.example/index.html", true, false},
      {"https://localhost/index.html", false, false},
      {"about:blank", false, false},
  };
  for (const auto& c : cases) {
    const QUrl url(QString::fromLatin1(c.url));
    EXPECT_EQ(is_app_scheme(url), c.of_scheme) << c.url;
    EXPECT_EQ(is_app_origin(url), c.app) << c.url;
  }
}

}  // namespace
}  // namespace qor::fw::qt
