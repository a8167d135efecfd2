#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/shell/embedded_pages.hpp"

namespace qor::callout {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CalloutPage, ServedAsHtmlFromTheEmbeddedPages) {
  const auto page = shell::embedded_pages().serve("/callout.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  // The page has no build-time placeholders, so it is served exactly as written.
  EXPECT_EQ(page->body, read_file(QOR_CALLOUT_PAGE));
}

TEST(CalloutPage, DefinesTheGlobalAndCallsOnlyItsOwnPlugin) {
  const auto body = shell::embedded_pages().serve("/callout.html")->body;
  EXPECT_NE(body.find("window.__qorCallout = show;"), std::string::npos);
  EXPECT_NE(body.find("window.__QOR__.invoke(\"plugin:qor-callout|\" + cmd"), std::string::npos);
  for (const char* id :
       {"id=\"wrap\"", "id=\"box\"", "id=\"face\"", "id=\"name\"", "id=\"where\"", "id=\"more\"",
        "id=\"text\"", "id=\"actions\"", "id=\"own\"", "id=\"ownText\"", "id=\"ownSend\""}) {
    EXPECT_NE(body.find(id), std::string::npos) << id;
  }
  // Callout texts go in as text, never as markup; no outside script is loaded.
  EXPECT_EQ(body.find("innerHTML"), std::string::npos);
  EXPECT_EQ(body.find("<script src"), std::string::npos);
  EXPECT_EQ(body.find("<title>"), std::string::npos);
}

}  // namespace
}  // namespace qor::callout
