/*
 * Checks the text work of an update check without a network: filling the endpoint's placeholders
 * and reading the service's JSON answer for one platform. A good answer becomes a release, which
 * is then turned into the JSON a page receives; a bad one becomes an error text that names the
 * problem.
 */
#include "framework/core/updater/update_answer.hpp"

#include <gtest/gtest.h>

namespace qor::fw::updater {
namespace {

// In a query a raw & would begin another parameter and a raw + can be read as a space, so they
// become %26 and %2B while dots and hyphens stay.
TEST(FillEndpointTest, FillsEveryPlaceholderEncoded) {
  EXPECT_EQ(
      fill_endpoint("https://s.example/api/desktop/latest?target={{target}}&arch={{arch}}"
                    "&current={{current_version}}",
                    "linux", "x86_64", "1.0.0-rc.1+b&c"),
      "https://s.example/api/desktop/latest?target=linux&arch=x86_64&current=1.0.0-rc.1%2Bb%26c");
}

TEST(UpdateAnswerTest, ReadsTheEntryOfThisPlatform) {
  // The other platform stands first, so taking simply the first entry would fail the checks below.
  const auto release = parse_update_answer(
      R"({"version":"1.2.3","notes":"Fixes","pub_date":"2026-01-02T03:04:05Z","platforms":{
          "linux-aarch64":{"url":"https://a","signature":"A"},
          "linux-x86_64":{"url":"https://x","signature":"X"}}})",
      "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "1.2.3");
  EXPECT_EQ(release->url, "https://x");
  EXPECT_EQ(release->signature, "X");
  // The running version comes from the caller, and neither the address nor the signature is in the
  // page's JSON.
  const auto page = update_for_page(*release, "0.2.46");
  EXPECT_EQ(page.dump(), R"({"currentVersion":"0.2.46","date":"2026-01-02T03:04:05Z",)"
                         R"("notes":"Fixes","version":"1.2.3"})");
}

struct BadAnswer {
  const char* body;
  const char* error;
};

class UpdateAnswerErrorTest : public ::testing::TestWithParam<BadAnswer> {};

TEST_P(UpdateAnswerErrorTest, NamesWhatIsWrong) {
  const auto release = parse_update_answer(GetParam().body, "linux-x86_64");
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), GetParam().error);
}

// Rows with an empty "platforms" still expect the complaint about "version" or "notes", so those
// are judged before the platform's entry is looked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateAnswerErrorTest,
    ::testing::Values(
        BadAnswer{"[1]", "the update answer is not a JSON object"},
        BadAnswer{R"({"platforms":{}})", "the update has no \"version\""},
        BadAnswer{R"({"version":3,"platforms":{}})", "the update's \"version\" is not a text"},
        BadAnswer{R"({"version":"1.0.0"})", "the update has no \"platforms\""},
        BadAnswer{R"({"version":"1.0.0","platforms":[]})",
                  "the update's \"platforms\" is not an object"},
        BadAnswer{R"({"version":"1.0.0","platforms":{"windows-x86_64":{}}})",
                  "the update has nothing for linux-x86_64"},
        BadAnswer{R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
                  "the update has no \"url\""},
        BadAnswer{R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
                  "the update has no \"signature\""},
        BadAnswer{R"({"version":"1.0.0","notes":[],"platforms":{}})",
                  "the update's \"notes\" is not a text"}));

TEST(UpdateAnswerTest, RefusesTextThatIsNotJson) {
  // The text breaks off after the colon; just the start of the message is compared, leaving its
  // remaining detail open.
  const auto release = parse_update_answer("{\"version\":", "linux-x86_64");
  ASSERT_FALSE(release);
  EXPECT_TRUE(release.error().starts_with("the update answer is not valid JSON"))
      << release.error();
}

}  // namespace
}  // namespace qor::fw::updater
