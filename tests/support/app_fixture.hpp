/*
 * Sends one command into an application and turns its callback answer into a value a test can
 * compare as text. call_command blocks on a future that the resolver fills, describe renders the
 * outcome, and allow_all_context supplies a context whose access check admits the caller whoever
 * it is.
 */
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "framework/core/app/application.hpp"
#include "framework/testing/fake_platform.hpp"

namespace qor::testing {

// Calls a command the way a page would and waits for its one answer.
inline fw::CommandOutcome call_command(const fw::ApplicationHandle& app, const std::string& key,
                                       fw::JsonValue args = fw::JsonValue::object(),
                                       fw::CallerOrigin origin = fw::CallerOrigin::local_page(),
                                       const std::string& label = "main",
                                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  // Shared with the resolver, so an answer that arrives after the time limit still finds a live
  // promise once this function has returned.
  auto answer = std::make_shared<std::promise<fw::CommandOutcome>>();
  auto future = answer->get_future();
  fw::dispatch_command(app, label, std::move(origin), key, std::move(args),
                       fw::CommandResolver([answer](fw::CommandOutcome outcome) {
                         answer->set_value(std::move(outcome));
                       }));
  if (future.wait_for(limit) != std::future_status::ready) {
    return fw::fail("test: no answer within the time limit");
  }
  return future.get();
}

// One text for an outcome, so a failed comparison prints something readable.
inline std::string describe(const fw::CommandOutcome& outcome) {
  return outcome ? "ok " + fw::json_to_string_compact(*outcome) : "error " + outcome.error();
}

inline fw::FrameworkContext allow_all_context() {
  fw::FrameworkContext context;
  context.identifier = "com.example.test";
  // Ignores its three arguments, so access rules play no part in tests built on this context.
  context.access_check = [](const std::string&, const fw::CallerOrigin&, const std::string&) {
    return fw::AccessDecision{true, {}};
  };
  return context;
}

}  // namespace qor::testing
