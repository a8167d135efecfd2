#include "framework/qt/desktop_opener.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::fw::qt {
namespace {

// What the page asked to open is quoted a few hundred bytes at most.
TEST(DesktopOpener, ErrorsQuoteLittleOfWhatThePageSent) {
  const std::string megabyte(1 << 20, 'x');
  struct Case {
    Result<void> outcome;
    std::string error_start;
  };
  const Case cases[] = {
      {open_url_now("not a url " + megabyte), "invalid URL: not a url xxx"},
      {open_path_now("/nowhere/" + megabyte), "No such file or directory: /nowhere/xxx"},
      {reveal_path_now("/nowhere/" + megabyte), "No such file or directory: /nowhere/xxx"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome) << c.error_start;
    EXPECT_TRUE(c.outcome.error().starts_with(c.error_start)) << c.outcome.error().substr(0, 300);
    EXPECT_LT(c.outcome.error().size(), 400u) << c.error_start;
    EXPECT_NE(c.outcome.error().find("... (104"), std::string::npos) << c.error_start;
  }
}

// A link of the program's own scheme is never handed to the desktop, whose handler is the program.
TEST(DesktopOpener, TheProgramsOwnLinksAreNotHandedToTheDesktop) {
  for (const auto* link : {"qor://channel/abc", "QOR://channel/abc"}) {
    const auto opened = open_url_now(link);
    ASSERT_FALSE(opened) << link;
    EXPECT_EQ(opened.error(), std::string("the program does not open its own links: ") + link);
  }
}

}  // namespace
}  // namespace qor::fw::qt
