/*
 * Turns a caught exception into text, for a failed call's answer or for a log line.
 */
#include "framework/core/dispatch/guard.hpp"

#include "framework/core/base/log.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw {

// An `exception_ptr` can be read only by throwing it again. `error` must not be null, which
// `rethrow_exception` does not allow.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string command_failure_text(std::string_view key, const std::exception_ptr& error) {
  return "command " + excerpt(key) + " failed: " + exception_text(error);
}

// Building the text can itself throw, and leaving a `noexcept` function that way would end the
// program.
void log_escaped_exception(std::string_view what_ran, const std::exception_ptr& error) noexcept {
  try {
    log_record(LogLevel::Error, "qor_framework",
               std::string(what_ran) + " failed: " + exception_text(error));
  } catch (...) {
    // Out of memory while reporting: the report is dropped, the program goes on.
  }
}

}  // namespace qor::fw
