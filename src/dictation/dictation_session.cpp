#include "src/dictation/dictation_session.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "framework/core/async/task_pool.hpp"
#include "framework/core/text/excerpt.hpp"
#include "src/dictation/dictation_payloads.hpp"
#include "src/dictation/language_tag.hpp"

namespace qor::dictation {
namespace {

// The application's running recognition, as managed state: whatever it holds when the
// application releases its states is stopped then.
struct DictationSlot {
  std::mutex mutex;
  std::optional<DictationSession> session;
  // The newest start or stop asked for. Taken without the mutex, which a start holds while it
  // stops a session; compared under it, so no session is stored once a later request exists.
  std::atomic<std::uint64_t> latest_request{0};

  DictationSlot() = default;
  DictationSlot(const DictationSlot&) = delete;
  DictationSlot& operator=(const DictationSlot&) = delete;
  ~DictationSlot() {
    if (session) stop_dictation_session(std::move(*session));
  }
};

std::shared_ptr<DictationSlot> dictation_slot(const fw::ApplicationHandle& app) {
  if (auto slot = app.state<DictationSlot>()) return *slot;
  app.manage_shared_state(std::make_shared<DictationSlot>());  // the first one managed wins
  return app.required_state<DictationSlot>();
}

// Sending is fire-and-forget: a refused event changes nothing here.
void emit_record(const fw::ApplicationHandle& app, const char* name, const std::string& json) {
  (void)app.emit_app_event_json(name, json);
}

void emit_null(const fw::ApplicationHandle& app, const char* name) {
  (void)app.emit_app_event(name, nullptr);
}

void emit_error(const fw::ApplicationHandle& app, const std::string& message) {
  emit_record(app, kErrorEvent, serialize_dictation_message(message));
}

void post_session_stop(const fw::ApplicationHandle& app, std::uint64_t number);

SpeechHandlers session_handlers(const fw::ApplicationHandle& app, std::uint64_t number) {
  SpeechHandlers handlers;
  handlers.hypothesis = [weak_app = app.weak()](const std::string& text) {
    const auto app = weak_app.lock();
    if (app && !text.empty()) emit_record(*app, kPartialEvent, serialize_dictation_text(text));
  };
  handlers.result = [weak_app = app.weak()](const std::string& text,
                                            RecognitionConfidence confidence) {
    if (confidence == RecognitionConfidence::rejected || text.empty()) return;
    if (const auto app = weak_app.lock()) {
      emit_record(*app, kResultEvent, serialize_dictation_text(text));
    }
  };
  handlers.completed = [weak_app = app.weak(), number](RecognitionStatus status) {
    const auto app = weak_app.lock();
    if (!app) return;
    if (status != RecognitionStatus::success) {
      emit_error(*app, "dictation ended (" + recognition_status_text(status) + ")");
    }
    post_session_stop(*app, number);
  };
  return handlers;
}

// Stops whatever the slot holds; the caller holds the slot's lock. No "end" for it.
void stop_stored_session(DictationSlot& slot) {
  if (!slot.session) return;
  auto displaced = std::move(*slot.session);
  slot.session.reset();
  stop_dictation_session(std::move(displaced));
}

// Stops the session of that number if the slot still holds it (a later one stays), then ends.
void stop_session_numbered(const fw::ApplicationHandle& app, std::uint64_t number) {
  const auto slot = dictation_slot(app);
  std::optional<DictationSession> taken;
  {
    std::lock_guard lock(slot->mutex);
    if (!slot->session || slot->session->number != number) return;
    taken.swap(slot->session);
  }
  stop_dictation_session(std::move(*taken));
  emit_null(app, kEndEvent);
}

// From the recognizer's own thread, which the stop waits for: the stop runs elsewhere.
void post_session_stop(const fw::ApplicationHandle& app, std::uint64_t number) {
  fw::asio::post(
      app.blocking_executor(fw::BlockingKind::Dictation), [weak_app = app.weak(), number] {
        if (const auto app = weak_app.lock()) {
          fw::run_guarded("dictation stop", [&] { stop_session_numbered(*app, number); });
        }
      });
}

}  // namespace

fw::Result<std::pair<DictationSession, RecognitionStatus>> create_dictation_session(
    const fw::ApplicationHandle& app, const std::string& locale, std::uint64_t number) {
  if (!locale.empty() && !is_well_formed_language_tag(locale)) {
    return fw::fail("\"" + fw::excerpt(locale) + "\" is not a valid language tag");
  }
  auto recognizer = make_speech_recognizer(locale);
  if (!recognizer) return fw::fail(recognizer.error());
  DictationSession session{std::move(*recognizer), number};
  if (auto added = session.recognizer->add_handlers(session_handlers(app, number)); !added) {
    stop_dictation_session(std::move(session));
    return fw::fail(added.error());
  }
  auto status = session.recognizer->compile_constraints();
  if (!status) {
    stop_dictation_session(std::move(session));
    return fw::fail(status.error());
  }
  return std::pair{std::move(session), *status};
}

void stop_dictation_session(DictationSession session) {
  if (!session.recognizer) return;
  session.recognizer->remove_handlers();
  session.recognizer->stop();
  session.recognizer.reset();
}

std::uint64_t take_dictation_request(const fw::ApplicationHandle& app) {
  return dictation_slot(app)->latest_request.fetch_add(1) + 1;
}

void dictation_start_thread(fw::ApplicationHandle app, std::string locale, std::uint64_t request) {
  const auto slot = dictation_slot(app);
  {
    std::lock_guard lock(slot->mutex);
    if (slot->latest_request.load() != request) return;
    stop_stored_session(*slot);
  }
  auto created = create_dictation_session(app, locale, request);
  if (!created) {
    emit_error(app, "dictation setup failed: " + created.error());
    return;
  }
  auto [session, status] = std::move(*created);
  if (status != RecognitionStatus::success) {
    stop_dictation_session(std::move(session));
    emit_error(app,
               "dictation grammar compilation failed (" + recognition_status_text(status) + ")");
    return;
  }
  if (auto started = session.recognizer->start(); !started) {
    stop_dictation_session(std::move(session));
    emit_error(app, "failed to start dictation: " + started.error());
    return;
  }
  bool superseded = false;
  {
    std::lock_guard lock(slot->mutex);
    superseded = slot->latest_request.load() != request;
    if (!superseded) {
      stop_stored_session(*slot);
      slot->session = std::move(session);
    }
  }
  if (superseded) {
    stop_dictation_session(std::move(session));
    return;
  }
  emit_null(app, kStartEvent);
}

void dictation_stop_thread(fw::ApplicationHandle app, std::uint64_t request) {
  const auto slot = dictation_slot(app);
  std::optional<DictationSession> taken;
  {
    std::lock_guard lock(slot->mutex);
    // A later start replaces the session itself; a later stop takes it.
    if (slot->latest_request.load() != request) return;
    taken.swap(slot->session);
  }
  if (!taken) return;
  stop_dictation_session(std::move(*taken));
  emit_null(app, kEndEvent);
}

}  // namespace qor::dictation
