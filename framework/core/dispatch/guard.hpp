#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace qor::fw {

// The text of an escaped exception: its what(), or a fixed text for anything not a std::exception.
std::string exception_text(const std::exception_ptr& error);

// The answer of a call whose handler or task let an exception escape.
std::string command_failure_text(std::string_view key, const std::exception_ptr& error);

// Writes the one error line for a callback or task that let an exception escape.
void log_escaped_exception(std::string_view what_ran, const std::exception_ptr& error) noexcept;

// Runs a callback from the platform or a detached task: an escaping exception ends only this run,
// as one logged line naming `what_ran`, and the fallback is answered.
template <class T, class Body>
T run_guarded(std::string_view what_ran, T fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    log_escaped_exception(what_ran, std::current_exception());
    return fallback;
  }
}

template <class Body>
void run_guarded(std::string_view what_ran, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    log_escaped_exception(what_ran, std::current_exception());
  }
}

}  // namespace qor::fw
