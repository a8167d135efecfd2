#include "src/dictation/dictation_plugin.hpp"

#include <string>
#include <utility>

#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "src/dictation/dictation_session.hpp"
#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {
namespace {

constexpr const char* kDefaultLocale = "en-US";

// Start and stop wait for the recognizer: they run on the blocking pool, holding the application
// weakly, and the page's call is answered at once. Their order is the order of the calls, kept by
// the request number each takes here, not by the order the pool runs them in.
template <class Body>
void post_blocking(const fw::ApplicationHandle& app, Body body) {
  fw::asio::post(app.blocking_executor(fw::BlockingKind::Dictation),
                 [weak_app = app.weak(), body = std::move(body)]() mutable {
                   if (const auto running = weak_app.lock()) {
                     fw::run_guarded("dictation", [&] { body(*running); });
                   }
                 });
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
  post_blocking(call.app, [tag = locale->value_or(kDefaultLocale),
                           request = take_dictation_request(call.app)](
                              const fw::ApplicationHandle& app) mutable {
    dictation_start_thread(app, std::move(tag), request);
  });
  call.resolver.resolve(nullptr);
}

void answer_stop(fw::CommandCall& call) {
  post_blocking(call.app,
                [request = take_dictation_request(call.app)](const fw::ApplicationHandle& app) {
                  dictation_stop_thread(app, request);
                });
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
