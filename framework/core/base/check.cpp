/*
 * Reports a broken contract and ends the process.
 */
#include "framework/core/base/check.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/core/base/log.hpp"

namespace qor::fw {

void check_failed(const char* condition, const char* what, const char* file, int line) {
  const std::string message = std::string("check failed: ") + what + " (" + condition + ", " +
                              file + ":" + std::to_string(line) + ")";
  // Written and flushed before the log sink runs, so the line is out whatever the sink does, and
  // abort need not flush streams.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  log_record(LogLevel::Error, "check", message);
  std::abort();
}

}  // namespace qor::fw
