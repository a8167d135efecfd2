#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation::testing {

// What one fake recognizer does at each step; set before the recognizer is made.
struct FakeScript {
  std::optional<std::string> add_handlers_error;
  std::optional<std::string> compile_error;
  RecognitionStatus compile_status = RecognitionStatus::success;
  std::optional<std::string> start_error;
  bool hold_start = false;  // start() waits until release_start(id)
};

// A scripted speech platform: makes fake recognizers for the supported languages, records what
// the dictation code does with them, and fires their callbacks on the test's thread.
class FakeSpeech : public std::enable_shared_from_this<FakeSpeech> {
 public:
  struct Recognizer;

  std::set<std::string> supported{"", "en-US", "de-DE"};
  FakeScript script;

  RecognizerFactory factory();

  // Recognizers made so far, by id from 1, and the steps each went through ("add", "compile",
  // "start", "remove", "stop", "release").
  std::size_t created() const;
  std::string locale_of(std::size_t id) const;
  std::vector<std::string> steps_of(std::size_t id) const;

  // Waits until `count` recognizers are blocked in a held start.
  bool wait_for_held_starts(std::size_t count) const;
  // Waits until recognizer `id` has been released.
  bool wait_for_release(std::size_t id) const;
  void release_start(std::size_t id);

  // Fire recognizer `id`'s callbacks, as the platform would; nothing when they were removed.
  void hypothesis(std::size_t id, const std::string& text);
  void result(std::size_t id, const std::string& text, RecognitionConfidence confidence);
  void completed(std::size_t id, RecognitionStatus status);
  // Fires recognizer `id`'s completion even after its handlers were removed: a platform callback
  // that was already under way when they went.
  void completed_in_flight(std::size_t id, RecognitionStatus status);

  void record(std::size_t id, const std::string& step);

 private:
  std::shared_ptr<Recognizer> recognizer(std::size_t id) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<Recognizer>> recognizers_;
  std::size_t held_ = 0;
};

}  // namespace qor::dictation::testing
