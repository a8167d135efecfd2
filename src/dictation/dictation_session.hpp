#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"
#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {

// One created recognition, with its handlers registered; owned by the task that made it or by the
// application's dictation slot. `number` is the request number of the start that made it.
struct DictationSession {
  std::unique_ptr<SpeechRecognizer> recognizer;
  std::uint64_t number = 0;
};

// Makes the recognizer for the language, registers the three handlers (each holding the
// application weakly, and ending quietly once it is gone) and compiles the dictation constraint.
// Nothing is started.
fw::Result<std::pair<DictationSession, RecognitionStatus>> create_dictation_session(
    const fw::ApplicationHandle& app, const std::string& locale, std::uint64_t number);

// Removes the handlers, stops and waits, then releases. Never fails.
void stop_dictation_session(DictationSession session);

// Every start and stop takes the next request number when its command arrives. The task that
// carries it out acts only while no later request has been made, whichever order the tasks run
// in: the newest start wins, and a stop ends a start that is still under way (that start sends
// nothing).
std::uint64_t take_dictation_request(const fw::ApplicationHandle& app);

// The bodies of the tasks that the commands start on the blocking pool. The running session is
// held by the application: it is stopped when the application ends.
void dictation_start_thread(fw::ApplicationHandle app, std::string locale, std::uint64_t request);
void dictation_stop_thread(fw::ApplicationHandle app, std::uint64_t request);

}  // namespace qor::dictation
