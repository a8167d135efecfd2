#include "src/dictation/dictation_plugin.hpp"

#include <string>
#include <utility>

#include "framework/core/command_args.hpp"
#include "framework/core/thread.hpp"
#include "src/dictation/dictation_session.hpp"
#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {
namespace {

constexpr const char* kDefaultLocale = "en-US";

void spawn_or_stop(std::function<void()> body) {
  if (auto spawned = fw::spawn_thread(std::move(body)); !spawned) fw::fatal_stop(spawned.error());
}

void answer_available(fw::CommandCall& call) {
  // The probe recognizer is released at once; only whether it could be made matters.
  call.resolver.resolve(make_speech_recognizer("").has_value());
}

void answer_start(fw::CommandCall& call) {
  auto locale = fw::command_arg_optional_string(call, "locale");
  if (!locale) {
    call.resolver.reject(locale.error());
    return;
  }
  spawn_or_stop([app = call.app, tag = locale->value_or(kDefaultLocale)]() mutable {
    dictation_start_thread(std::move(app), std::move(tag));
  });
  call.resolver.resolve(nullptr);
}

void answer_stop(fw::CommandCall& call) {
  spawn_or_stop([app = call.app]() mutable { dictation_stop_thread(std::move(app)); });
  call.resolver.resolve(nullptr);
}

}  // namespace

bool dictation_invoke_handler(fw::CommandCall& call) {
  if (call.command == "dictation_available") {
    answer_available(call);
  } else if (call.command == "dictation_start") {
    answer_start(call);
  } else if (call.command == "dictation_stop") {
    answer_stop(call);
  } else {
    return false;
  }
  return true;
}

}  // namespace qor::dictation
