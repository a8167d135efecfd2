#include <gtest/gtest.h>

#include "src/dictation/dictation_payloads.hpp"
#include "tests/unit/dictation/dictation_fixture.hpp"

namespace qor::dictation::testing {
namespace {

const std::vector<std::string> kStartedThenStopped{"add",    "compile", "start",
                                                   "remove", "stop",    "release"};

TEST_F(DictationTest, RunningSessionStreamsPartialsAndResultsThenEndsOnStop) {
  start_session();
  speech->hypothesis(1, "hello");
  speech->hypothesis(1, "hello wor");
  speech->result(1, "hello world", RecognitionConfidence::high);
  ASSERT_EQ(app.call("dictation_stop"), "null");
  ASSERT_TRUE(app.wait_for_events(5));

  const std::vector<SeenEvent> expected{{"dictation://start", "null"},
                                        {"dictation://partial", R"({"text":"hello"})"},
                                        {"dictation://partial", R"({"text":"hello wor"})"},
                                        {"dictation://result", R"({"text":"hello world"})"},
                                        {"dictation://end", "null"}};
  EXPECT_EQ(app.events_after_quiet(), expected);
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);

  // Pages get the fixed records as written.
  ASSERT_TRUE(app.wait_for_page_events(expected.size()));
  EXPECT_EQ(app.page_events(), expected);
}

struct CallbackCase {
  const char* name;
  bool is_result;
  const char* text;
  RecognitionConfidence confidence;
  std::optional<SeenEvent> sent;
};

class Callbacks : public DictationTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(Callbacks, SendOnlyNonEmptyTextAndNoRejectedResult) {
  const auto& c = GetParam();
  start_session();
  if (c.is_result) {
    speech->result(1, c.text, c.confidence);
  } else {
    speech->hypothesis(1, c.text);
  }
  std::vector<SeenEvent> expected{{"dictation://start", "null"}};
  if (c.sent) expected.push_back(*c.sent);
  EXPECT_EQ(app.events(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Callbacks,
    ::testing::Values(
        CallbackCase{"empty_hypothesis", false, "", RecognitionConfidence::high, std::nullopt},
        CallbackCase{"blanks_kept", false, "  say it ", RecognitionConfidence::high,
                     SeenEvent{"dictation://partial", R"({"text":"  say it "})"}},
        CallbackCase{"quotes_escaped", false, "a \"b\"\n", RecognitionConfidence::high,
                     SeenEvent{"dictation://partial", R"({"text":"a \"b\"\n"})"}},
        CallbackCase{"rejected_result", true, "noise", RecognitionConfidence::rejected,
                     std::nullopt},
        CallbackCase{"empty_result", true, "", RecognitionConfidence::high, std::nullopt},
        CallbackCase{"low_result", true, "maybe", RecognitionConfidence::low,
                     SeenEvent{"dictation://result", R"({"text":"maybe"})"}},
        CallbackCase{"medium_result", true, "sure", RecognitionConfidence::medium,
                     SeenEvent{"dictation://result", R"({"text":"sure"})"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  RecognitionStatus status;
  std::vector<SeenEvent> after_start;
};

class EndsByItself : public DictationTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndsByItself, ClearsTheSlotAndEnds) {
  start_session();
  speech->completed(1, GetParam().status);
  ASSERT_TRUE(app.wait_for_events(1 + GetParam().after_start.size()));
  auto expected = GetParam().after_start;
  expected.insert(expected.begin(), SeenEvent{"dictation://start", "null"});
  EXPECT_EQ(app.events_after_quiet(), expected);
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);

  // The slot is empty again: a stop finds nothing.
  stop_now();
  EXPECT_EQ(app.events().size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndsByItself,
    ::testing::Values(
        EndCase{"success", RecognitionStatus::success, {{"dictation://end", "null"}}},
        EndCase{"timeout",
                RecognitionStatus::timeout_exceeded,
                {{"dictation://error",
                  R"j({"message":"dictation ended (SpeechRecognitionResultStatus(7))"})j"},
                 {"dictation://end", "null"}}},
        EndCase{"microphone",
                RecognitionStatus::microphone_unavailable,
                {{"dictation://error",
                  R"j({"message":"dictation ended (SpeechRecognitionResultStatus(10))"})j"},
                 {"dictation://end", "null"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationTest, StopMadeByTheProgramRemovesHandlersFirstSoNoEndedErrorFollows) {
  start_session();
  ASSERT_EQ(app.call("dictation_stop"), "null");
  ASSERT_TRUE(app.wait_for_events(2));
  // The platform reporting completion after the stop reaches nothing.
  speech->completed(1, RecognitionStatus::user_canceled);
  speech->result(1, "late", RecognitionConfidence::high);
  const std::vector<SeenEvent> expected{{"dictation://start", "null"}, {"dictation://end", "null"}};
  EXPECT_EQ(app.events_after_quiet(), expected);
}

TEST_F(DictationTest, ACompletionOfAnOlderSessionLeavesTheNewerOneRunning) {
  start_session();
  start_session();
  // Session 1's completion was under way when session 2 replaced it.
  speech->completed_in_flight(1, RecognitionStatus::success);
  const std::vector<SeenEvent> expected{{"dictation://start", "null"},
                                        {"dictation://start", "null"}};
  EXPECT_EQ(app.events_after_quiet(), expected);
  EXPECT_EQ(speech->steps_of(2), (std::vector<std::string>{"add", "compile", "start"}));
}

TEST_F(DictationTest, StartWhileRunningStopsTheOldSessionWithoutEnd) {
  start_session();
  start_session({{"locale", "de-DE"}});
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);
  EXPECT_EQ(speech->steps_of(2), (std::vector<std::string>{"add", "compile", "start"}));

  speech->hypothesis(1, "old");
  speech->hypothesis(2, "new");
  ASSERT_EQ(app.call("dictation_stop"), "null");
  ASSERT_TRUE(app.wait_for_events(4));
  const std::vector<SeenEvent> expected{{"dictation://start", "null"},
                                        {"dictation://start", "null"},
                                        {"dictation://partial", R"({"text":"new"})"},
                                        {"dictation://end", "null"}};
  EXPECT_EQ(app.events_after_quiet(), expected);
}

// Of two starts whose work overlaps, the one asked for last runs, even when the older one has
// its recognizer started after it; the older sends nothing.
TEST_F(DictationTest, OfOverlappingStartsTheNewestWins) {
  speech->script.hold_start = true;
  ASSERT_EQ(app.call("dictation_start"), "null");
  ASSERT_TRUE(speech->wait_for_held_starts(1));
  ASSERT_EQ(app.call("dictation_start"), "null");
  ASSERT_TRUE(speech->wait_for_held_starts(2));

  speech->release_start(2);
  ASSERT_TRUE(app.wait_for_events(1));
  speech->release_start(1);
  ASSERT_TRUE(speech->wait_for_release(1));
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);
  EXPECT_EQ(speech->steps_of(2), (std::vector<std::string>{"add", "compile", "start"}));

  ASSERT_EQ(app.call("dictation_stop"), "null");
  ASSERT_TRUE(app.wait_for_events(2));
  const std::vector<SeenEvent> expected{{"dictation://start", "null"}, {"dictation://end", "null"}};
  EXPECT_EQ(app.events_after_quiet(), expected);
  EXPECT_EQ(speech->steps_of(2), kStartedThenStopped);
}

// A stop that comes while a start is still starting its recognizer ends that start: the
// microphone does not stay on after the page said stop.
TEST_F(DictationTest, StopDuringAStartEndsThatStart) {
  speech->script.hold_start = true;
  ASSERT_EQ(app.call("dictation_start"), "null");
  ASSERT_TRUE(speech->wait_for_held_starts(1));
  stop_now();

  speech->release_start(1);
  ASSERT_TRUE(speech->wait_for_release(1));
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);
  EXPECT_TRUE(app.events_after_quiet().empty());
}

struct FailureCase {
  const char* name;
  const char* locale;
  FakeScript script;
  const char* message;
  std::vector<std::string> steps;  // of the recognizer, when one was made
};

class StartFailure : public DictationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailure, SendsOneErrorReleasesWhatWasMadeAndStoresNothing) {
  const auto& c = GetParam();
  speech->script = c.script;
  ASSERT_EQ(app.call("dictation_start", {{"locale", c.locale}}), "null");
  ASSERT_TRUE(app.wait_for_events(1));
  const std::vector<SeenEvent> expected{
      {"dictation://error", serialize_dictation_message(c.message)}};
  EXPECT_EQ(app.events_after_quiet(), expected);
  if (c.steps.empty()) {
    EXPECT_EQ(speech->created(), 0u);
  } else {
    EXPECT_EQ(speech->steps_of(1), c.steps);
  }
  stop_now();
  EXPECT_EQ(app.events().size(), 1u);
}

FakeScript script_with(void (*edit)(FakeScript&)) {
  FakeScript script;
  edit(script);
  return script;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    ::testing::Values(
        FailureCase{"unsupported_language",
                    "fr-FR",
                    {},
                    "dictation setup failed: speech recognition is not available for fr-FR",
                    {}},
        FailureCase{"malformed_tag",
                    "en_US",
                    {},
                    "dictation setup failed: \"en_US\" is not a valid language tag",
                    {}},
        FailureCase{"handler_registration",
                    "en-US",
                    script_with([](FakeScript& s) { s.add_handlers_error = "no handlers"; }),
                    "dictation setup failed: no handlers",
                    {"add", "remove", "stop", "release"}},
        FailureCase{"compile_call",
                    "en-US",
                    script_with([](FakeScript& s) { s.compile_error = "no model"; }),
                    "dictation setup failed: no model",
                    {"add", "compile", "remove", "stop", "release"}},
        FailureCase{"compile_status",
                    "en-US",
                    script_with([](FakeScript& s) {
                      s.compile_status = RecognitionStatus::grammar_compilation_failure;
                    }),
                    "dictation grammar compilation failed (SpeechRecognitionResultStatus(3))",
                    {"add", "compile", "remove", "stop", "release"}},
        FailureCase{"start",
                    "en-US",
                    script_with([](FakeScript& s) { s.start_error = "microphone unavailable"; }),
                    "failed to start dictation: microphone unavailable",
                    {"add", "compile", "start", "remove", "stop", "release"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationTest, FailedStartLeavesTheRunningSessionStopped) {
  start_session();
  speech->script.start_error = "busy";
  ASSERT_EQ(app.call("dictation_start"), "null");
  ASSERT_TRUE(app.wait_for_events(2));
  EXPECT_EQ(app.events()[1].second, R"({"message":"failed to start dictation: busy"})");
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);
  stop_now();
  EXPECT_EQ(app.events_after_quiet().size(), 2u);
}

TEST_F(DictationTest, RefusedEmitsChangeNothing) {
  app.platform->fail_emit = "page gone";
  start_session();
  speech->result(1, "still heard", RecognitionConfidence::high);
  ASSERT_EQ(app.call("dictation_stop"), "null");
  ASSERT_TRUE(app.wait_for_events(3));
  EXPECT_EQ(app.events().back(), (SeenEvent{"dictation://end", "null"}));
  EXPECT_EQ(speech->steps_of(1), kStartedThenStopped);
}

}  // namespace
}  // namespace qor::dictation::testing
