#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "src/dictation/dictation_session.hpp"
#include "src/dictation/speech_recognizer.hpp"
#include "tests/unit/dictation/dictation_test_app.hpp"
#include "tests/unit/dictation/fake_recognizer.hpp"

namespace qor::dictation::testing {

// Each test gets its own app and fake speech platform; the process-wide session slot is emptied
// and the default recognizer put back afterwards.
class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override { set_recognizer_factory(speech->factory()); }
  void TearDown() override {
    stop_now();
    set_recognizer_factory(default_recognizer_factory());
  }

  // A stop as the command asks for it, carried out on the test's thread.
  void stop_now() { dictation_stop_thread(app.handle, take_dictation_request(app.handle)); }

  // Starts a session and waits for its "dictation://start".
  void start_session(fw::JsonValue args = fw::JsonValue::object()) {
    const auto before = app.events().size();
    ASSERT_EQ(app.call("dictation_start", std::move(args)), "null");
    ASSERT_TRUE(app.wait_for_events(before + 1));
    ASSERT_EQ(app.events().back().first, "dictation://start");
    if (!app.platform->fail_emit) {
      ASSERT_TRUE(app.wait_for_page_events(before + 1));
    }
  }

  std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
  DictationApp app;
};

}  // namespace qor::dictation::testing
