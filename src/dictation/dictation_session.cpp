#include "src/dictation/dictation_session.hpp"

#include <mutex>
#include <optional>

#include "framework/core/thread.hpp"
#include "src/dictation/dictation_payloads.hpp"
#include "src/dictation/language_tag.hpp"

namespace qor::dictation {
namespace {

// The process-wide slot of the running recognition.
struct CurrentDictation {
  std::mutex mutex;
  std::optional<DictationSession> session;
};

CurrentDictation& current_dictation() {
  static CurrentDictation slot;
  return slot;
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

SpeechHandlers session_handlers(const fw::ApplicationHandle& app) {
  SpeechHandlers handlers;
  handlers.hypothesis = [app](const std::string& text) {
    if (!text.empty()) emit_record(app, kPartialEvent, serialize_dictation_text(text));
  };
  handlers.result = [app](const std::string& text, RecognitionConfidence confidence) {
    if (confidence == RecognitionConfidence::rejected || text.empty()) return;
    emit_record(app, kResultEvent, serialize_dictation_text(text));
  };
  handlers.completed = [app](RecognitionStatus status) {
    if (status != RecognitionStatus::success) {
      emit_error(app, "dictation ended (" + recognition_status_text(status) + ")");
    }
    spawn_dictation_stop_thread(app);
  };
  return handlers;
}

// Stops whatever the slot holds; the caller holds the slot's lock. No "end" for it.
void stop_stored_session(CurrentDictation& slot) {
  if (!slot.session) return;
  auto displaced = std::move(*slot.session);
  slot.session.reset();
  stop_dictation_session(std::move(displaced));
}

}  // namespace

fw::Result<std::pair<DictationSession, RecognitionStatus>> create_dictation_session(
    const fw::ApplicationHandle& app, const std::string& locale) {
  if (!locale.empty() && !is_well_formed_language_tag(locale)) {
    return fw::fail("\"" + locale + "\" is not a valid language tag");
  }
  auto recognizer = make_speech_recognizer(locale);
  if (!recognizer) return fw::fail(recognizer.error());
  DictationSession session{std::move(*recognizer)};
  if (auto added = session.recognizer->add_handlers(session_handlers(app)); !added) {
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

void dictation_start_thread(fw::ApplicationHandle app, std::string locale) {
  auto& slot = current_dictation();
  {
    std::lock_guard lock(slot.mutex);
    stop_stored_session(slot);
  }
  auto created = create_dictation_session(app, locale);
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
  {
    std::lock_guard lock(slot.mutex);
    stop_stored_session(slot);
    slot.session = std::move(session);
  }
  emit_null(app, kStartEvent);
}

void dictation_stop_thread(fw::ApplicationHandle app) {
  auto& slot = current_dictation();
  std::optional<DictationSession> taken;
  {
    std::lock_guard lock(slot.mutex);
    taken.swap(slot.session);
  }
  if (!taken) return;
  stop_dictation_session(std::move(*taken));
  emit_null(app, kEndEvent);
}

void spawn_dictation_stop_thread(fw::ApplicationHandle app) {
  auto spawned =
      fw::spawn_thread([app = std::move(app)]() mutable { dictation_stop_thread(std::move(app)); });
  if (!spawned) fw::fatal_stop(spawned.error());
}

}  // namespace qor::dictation
