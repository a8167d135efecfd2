#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/base/result.hpp"

namespace qor::dictation {

// Outcome of compiling constraints or of a recognition that ended; the values of the platform's
// result-status enumeration.
enum class RecognitionStatus : std::int32_t {
  success = 0,
  topic_language_not_supported = 1,
  grammar_language_mismatch = 2,
  grammar_compilation_failure = 3,
  audio_quality_failure = 4,
  user_canceled = 5,
  unknown = 6,
  timeout_exceeded = 7,
  pause_limit_exceeded = 8,
  network_failure = 9,
  microphone_unavailable = 10,
};

enum class RecognitionConfidence : std::int32_t { high = 0, medium = 1, low = 2, rejected = 3 };

// Callbacks a recognizer makes from its own threads, at any time until they are removed.
struct SpeechHandlers {
  std::function<void(const std::string& text)> hypothesis;
  std::function<void(const std::string& text, RecognitionConfidence confidence)> result;
  std::function<void(RecognitionStatus status)> completed;
};

// One platform recognizer for one language, with its continuous recognition.
class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;

  // Registers the callbacks; nothing is recognised before `start`.
  virtual fw::Result<void> add_handlers(SpeechHandlers handlers) = 0;
  // Prepares the dictation constraint; a status other than success means it cannot be used.
  virtual fw::Result<RecognitionStatus> compile_constraints() = 0;
  virtual fw::Result<void> start() = 0;
  // After it returns no callback runs or is still running.
  virtual void remove_handlers() = 0;
  // Stops recognition and waits until it has stopped. Never fails; harmless when not started.
  virtual void stop() = 0;
};

// Makes a recognizer for a well-formed language tag; the empty tag means the system's speech
// language. Fails when recognition for that language is not available.
using RecognizerFactory =
    std::function<fw::Result<std::unique_ptr<SpeechRecognizer>>(const std::string& locale)>;

// The factory every dictation command uses. Until one is set it is the default: pocketsphinx on
// the microphone from the dictation module when this build has it, else one that always answers
// unavailable.
void set_recognizer_factory(RecognizerFactory factory);
fw::Result<std::unique_ptr<SpeechRecognizer>> make_speech_recognizer(const std::string& locale);

RecognizerFactory default_recognizer_factory();

}  // namespace qor::dictation
