#pragma once

#include <memory>
#include <string>
#include <utility>

#include "framework/core/app_handle.hpp"
#include "framework/core/result.hpp"
#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {

// One created recognition, with its handlers registered; owned by a thread or by the slot.
struct DictationSession {
  std::unique_ptr<SpeechRecognizer> recognizer;
};

// Makes the recognizer for the language, registers the three handlers (each emitting through its
// own copy of `app`) and compiles the dictation constraint. Nothing is started.
fw::Result<std::pair<DictationSession, RecognitionStatus>> create_dictation_session(
    const fw::ApplicationHandle& app, const std::string& locale);

// Removes the handlers, stops and waits, then releases. Never fails.
void stop_dictation_session(DictationSession session);

// Bodies of the detached threads that the commands start.
void dictation_start_thread(fw::ApplicationHandle app, std::string locale);
void dictation_stop_thread(fw::ApplicationHandle app);

// Starts dictation_stop_thread on a new detached thread; a thread that cannot start is fatal.
void spawn_dictation_stop_thread(fw::ApplicationHandle app);

}  // namespace qor::dictation
