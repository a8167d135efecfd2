#include <gtest/gtest.h>

#include "tests/unit/dictation/dictation_fixture.hpp"

namespace qor::dictation::testing {
namespace {

TEST_F(DictationTest, AvailableAnswersWhetherARecognizerForTheSystemLanguageCanBeMade) {
  EXPECT_EQ(app.call("dictation_available"), "true");
  EXPECT_EQ(speech->locale_of(1), "");

  speech->supported.clear();
  EXPECT_EQ(app.call("dictation_available"), "false");
  EXPECT_TRUE(app.events_after_quiet().empty());
}

struct LocaleCase {
  const char* name;
  fw::JsonValue args;
  const char* handed_on;
};

class StartLocale : public DictationTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(StartLocale, HandsTheLanguageTagToTheStartThread) {
  start_session(GetParam().args);
  EXPECT_EQ(speech->locale_of(1), GetParam().handed_on);
  EXPECT_EQ(speech->steps_of(1), (std::vector<std::string>{"add", "compile", "start"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartLocale,
    ::testing::Values(LocaleCase{"absent", fw::JsonValue::object(), "en-US"},
                      LocaleCase{"null", fw::JsonValue{{"locale", nullptr}}, "en-US"},
                      LocaleCase{"empty_means_system", fw::JsonValue{{"locale", ""}}, ""},
                      LocaleCase{"german", fw::JsonValue{{"locale", "de-DE"}}, "de-DE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationTest, LocaleOfAnotherTypeIsAnArgumentErrorAndStartsNothing) {
  for (const auto& bad :
       {fw::JsonValue(5), fw::JsonValue(true), fw::JsonValue::array(), fw::JsonValue::object()}) {
    const auto answer = app.call("dictation_start", {{"locale", bad}});
    EXPECT_TRUE(answer.starts_with("error: invalid args `locale` for command `dictation_start`"))
        << answer;
  }
  EXPECT_TRUE(app.events_after_quiet().empty());
  EXPECT_EQ(speech->created(), 0u);
}

TEST_F(DictationTest, StopWithoutSessionAnswersNullAndSendsNothing) {
  EXPECT_EQ(app.call("dictation_stop"), "null");
  stop_now();
  EXPECT_TRUE(app.events_after_quiet().empty());
}

TEST_F(DictationTest, OtherCommandNamesAreNotHandled) {
  for (const char* name : {"dictation_pause", "Dictation_start", "dictation_start ", ""}) {
    const auto answer = app.call(name);
    EXPECT_TRUE(answer.starts_with("error: Command ")) << answer;
    EXPECT_NE(answer.find("not found"), std::string::npos) << answer;
  }
  EXPECT_EQ(speech->created(), 0u);
}

TEST_F(DictationTest, UnsupportedLanguageAnswersNullThenSendsTheSetupError) {
  ASSERT_EQ(app.call("dictation_start", {{"locale", "fr-FR"}}), "null");
  ASSERT_TRUE(app.wait_for_events(1));
  const auto events = app.events_after_quiet();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "dictation://error");
  EXPECT_EQ(
      events[0].second,
      R"({"message":"dictation setup failed: speech recognition is not available for fr-FR"})");
}

}  // namespace
}  // namespace qor::dictation::testing
