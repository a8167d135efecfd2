/*
 * Stands in for the speech platform: a factory makes recognizers whose answers follow a script,
 * and whose state stays reachable by id for the test. The dictation code drives a recognizer
 * through its interface, and each step is logged in the shared state; the test fires the stored
 * handlers from the other side. One mutex and condition variable in the speech object guard the
 * logs and held starts, while each recognizer has its own mutex for its handlers.
 */
#include "tests/unit/dictation/fake_recognizer.hpp"

#include <stdexcept>

namespace qor::dictation::testing {

using namespace std::chrono_literals;

// Owned jointly by the recognizer and the speech object, so the steps can still be read after the
// recognizer is destroyed. `steps` and `start_released` are guarded by the speech object's
// `mutex_`, the two handler sets by `callback_mutex`.
struct FakeSpeech::Recognizer {
  std::size_t id = 0;
  std::string locale;
  // A copy taken at creation: later changes to the speech object's script affect only recognizers
  // made after them.
  FakeScript script;
  std::vector<std::string> steps;
  bool start_released = false;
  // Held while a callback runs, so removal waits for callbacks in flight.
  std::mutex callback_mutex;
  SpeechHandlers handlers;
  SpeechHandlers added;  // as added, kept after removal
};

namespace {

class FakeRecognizer final : public SpeechRecognizer {
 public:
  FakeRecognizer(std::shared_ptr<FakeSpeech> speech, std::shared_ptr<FakeSpeech::Recognizer> state)
      : speech_(std::move(speech)), state_(std::move(state)) {}
  ~FakeRecognizer() override { speech_->record(state_->id, "release"); }
  FakeRecognizer(const FakeRecognizer&) = delete;
  FakeRecognizer& operator=(const FakeRecognizer&) = delete;

  fw::Result<void> add_handlers(SpeechHandlers handlers) override {
    speech_->record(state_->id, "add");
    // A scripted error returns before anything is stored, so firing a callback later does nothing.
    if (state_->script.add_handlers_error) return fw::fail(*state_->script.add_handlers_error);
    std::lock_guard lock(state_->callback_mutex);
    // Copied before the move below, which leaves `handlers` unspecified.
    state_->added = handlers;
    state_->handlers = std::move(handlers);
    return {};
  }
  fw::Result<RecognitionStatus> compile_constraints() override {
    speech_->record(state_->id, "compile");
    if (state_->script.compile_error) return fw::fail(*state_->script.compile_error);
    return state_->script.compile_status;
  }
  fw::Result<void> start() override;
  void remove_handlers() override {
    // Blocks until a running callback returns. The mutex is not recursive, so a callback must not
    // remove the handlers from its own thread. `record` then takes `mutex_` inside this lock; no
    // method here nests the two the other way round.
    std::lock_guard lock(state_->callback_mutex);
    state_->handlers = {};
    speech_->record(state_->id, "remove");
  }
  void stop() override { speech_->record(state_->id, "stop"); }

 private:
  std::shared_ptr<FakeSpeech> speech_;
  std::shared_ptr<FakeSpeech::Recognizer> state_;
};

}  // namespace

RecognizerFactory FakeSpeech::factory() {
  // The factory holds a shared pointer to the speech object, which must therefore already be owned
  // by one: `shared_from_this` throws otherwise.
  return [self = shared_from_this()](
             const std::string& locale) -> fw::Result<std::unique_ptr<SpeechRecognizer>> {
    std::shared_ptr<Recognizer> state;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->supported.contains(locale)) {
        return fw::fail("speech recognition is not available for " + locale);
      }
      state = std::make_shared<Recognizer>();
      // Taken under the lock before the push, so the first recognizer gets id 1 and sits at index
      // 0.
      state->id = self->recognizers_.size() + 1;
      state->locale = locale;
      state->script = self->script;
      self->recognizers_.push_back(state);
    }
    self->changed_.notify_all();
    return std::unique_ptr<SpeechRecognizer>(std::make_unique<FakeRecognizer>(self, state));
  };
}

fw::Result<void> FakeRecognizer::start() {
  // Logged before the hold, so a test sees "start" while the call is still blocked. A scripted
  // start error is returned only once the hold is over.
  speech_->record(state_->id, "start");
  if (state_->script.hold_start) speech_->record(state_->id, "held");
  if (state_->script.start_error) return fw::fail(*state_->script.start_error);
  return {};
}

// Appends a step, except for "held", which is never logged and blocks the calling thread instead.
void FakeSpeech::record(std::size_t id, const std::string& step) {
  std::unique_lock lock(mutex_);
  // The reference survives the wait below even if the vector grows, because the vector holds
  // pointers and the state itself does not move.
  auto& state = *recognizers_.at(id - 1);
  if (step != "held") {
    state.steps.push_back(step);
    changed_.notify_all();
    return;
  }
  ++held_;
  changed_.notify_all();
  // Waiting gives up `mutex_`, so other threads can go on recording and releasing. There is no
  // time limit: the thread stays here until `release_start` is called for this id.
  changed_.wait(lock, [&] { return state.start_released; });
  --held_;
}

std::size_t FakeSpeech::created() const {
  std::lock_guard lock(mutex_);
  return recognizers_.size();
}

std::string FakeSpeech::locale_of(std::size_t id) const {
  return recognizer(id)->locale;
}

std::vector<std::string> FakeSpeech::steps_of(std::size_t id) const {
  std::lock_guard lock(mutex_);
  return recognizers_.at(id - 1)->steps;
}

bool FakeSpeech::wait_for_held_starts(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // `held_` is the number blocked right now and falls again on release, so wait for the starts
  // before releasing them.
  return changed_.wait_for(lock, 30s, [&] { return held_ >= count; });
}

bool FakeSpeech::wait_for_release(std::size_t id) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 30s, [&] {
    const auto& steps = recognizers_.at(id - 1)->steps;
    // The destructor logs "release", so it is the last step once the recognizer is gone.
    return !steps.empty() && steps.back() == "release";
  });
}

void FakeSpeech::release_start(std::size_t id) {
  {
    std::lock_guard lock(mutex_);
    // The flag is never cleared: releasing an id before its start makes the later hold pass
    // straight through.
    recognizers_.at(id - 1)->start_released = true;
  }
  changed_.notify_all();
}

std::shared_ptr<FakeSpeech::Recognizer> FakeSpeech::recognizer(std::size_t id) const {
  std::lock_guard lock(mutex_);
  if (id == 0 || id > recognizers_.size()) throw std::out_of_range("no such fake recognizer");
  return recognizers_[id - 1];
}

void FakeSpeech::hypothesis(std::size_t id, const std::string& text) {
  auto state = recognizer(id);
  // The handler runs on the caller's thread with this lock held, so a removal on another thread
  // waits for it to finish.
  std::lock_guard lock(state->callback_mutex);
  if (state->handlers.hypothesis) state->handlers.hypothesis(text);
}

void FakeSpeech::result(std::size_t id, const std::string& text, RecognitionConfidence confidence) {
  auto state = recognizer(id);
  std::lock_guard lock(state->callback_mutex);
  if (state->handlers.result) state->handlers.result(text, confidence);
}

void FakeSpeech::completed(std::size_t id, RecognitionStatus status) {
  auto state = recognizer(id);
  std::lock_guard lock(state->callback_mutex);
  if (state->handlers.completed) state->handlers.completed(status);
}

void FakeSpeech::completed_in_flight(std::size_t id, RecognitionStatus status) {
  auto state = recognizer(id);
  SpeechHandlers added;
  {
    std::lock_guard lock(state->callback_mutex);
    added = state->added;
  }
  // Uses the copy kept at adding time and fires with no lock held, so a removal can finish before
  // or during the call.
  if (added.completed) added.completed(status);
}

}  // namespace qor::dictation::testing
