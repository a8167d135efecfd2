/*
 * Names the events that dictation emits and declares the texts that go with them.
 */
#pragma once

#include <string>

#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {

// Start and end are sent with null, partial and result with the text record, and error with the
// message record.
inline constexpr const char* kStartEvent = "dictation://start";
inline constexpr const char* kPartialEvent = "dictation://partial";
inline constexpr const char* kResultEvent = "dictation://result";
inline constexpr const char* kErrorEvent = "dictation://error";
inline constexpr const char* kEndEvent = "dictation://end";

// {"text":...} and {"message":...}, compact; invalid UTF-8 becomes U+FFFD.
std::string serialize_dictation_text(const std::string& text);
std::string serialize_dictation_message(const std::string& message);

// "SpeechRecognitionResultStatus(7)".
std::string recognition_status_text(RecognitionStatus status);

}  // namespace qor::dictation
