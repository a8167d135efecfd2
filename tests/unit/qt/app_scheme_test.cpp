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

}  // namespace
}  // namespace qor::fw::qt
