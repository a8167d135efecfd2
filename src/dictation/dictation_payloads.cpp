/*
 * Builds the JSON records and the status text for dictation events, with both records made by one
 * helper.
 */
#include "src/dictation/dictation_payloads.hpp"

#include "framework/core/text/json.hpp"

namespace qor::dictation {
namespace {

// The field name goes in as it is, so it must need no JSON escaping; the value is escaped by the
// JSON writer.
std::string one_field_record(const char* field, const std::string& value) {
  return std::string("{\"") + field + "\":" + fw::json_to_string_compact(fw::JsonValue(value)) +
         "}";
}

}  // namespace

std::string serialize_dictation_text(const std::string& text) {
  return one_field_record("text", text);
}

std::string serialize_dictation_message(const std::string& message) {
  return one_field_record("message", message);
}

std::string recognition_status_text(RecognitionStatus status) {
  return "SpeechRecognitionResultStatus(" + std::to_string(static_cast<std::int32_t>(status)) + ")";
}

}  // namespace qor::dictation
