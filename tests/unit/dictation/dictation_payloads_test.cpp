#include "src/dictation/dictation_payloads.hpp"

#include <gtest/gtest.h>

namespace qor::dictation {
namespace {

TEST(DictationPayloads, AreCompactOneFieldRecords) {
  struct Case {
    std::string text;
    std::string as_text;
    std::string as_message;
  };
  const Case cases[] = {
      {"hello", R"({"text":"hello"})", R"({"message":"hello"})"},
      {"", R"({"text":""})", R"({"message":""})"},
      {"say \"hi\"\t\\", R"({"text":"say \"hi\"\t\\"})", R"({"message":"say \"hi\"\t\\"})"},
      {"grüße", "{\"text\":\"grüße\"}", "{\"message\":\"grüße\"}"},
      {"bad \xff byte", "{\"text\":\"bad \xEF\xBF\xBD byte\"}",
       "{\"message\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_dictation_text(c.text), c.as_text);
    EXPECT_EQ(serialize_dictation_message(c.text), c.as_message);
  }
}

TEST(DictationPayloads, StatusTextNamesTheEnumerationAndValue) {
  EXPECT_EQ(recognition_status_text(RecognitionStatus::success),
            "SpeechRecognitionResultStatus(0)");
  EXPECT_EQ(recognition_status_text(RecognitionStatus::timeout_exceeded),
            "SpeechRecognitionResultStatus(7)");
}

}  // namespace
}  // namespace qor::dictation
