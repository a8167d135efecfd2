/*
 * Passes log records to one replaceable sink shared by all threads under a mutex; without a sink,
 * records are dropped.
 */
#include "framework/core/base/log.hpp"

#include <mutex>

namespace qor::fw {
namespace {
std::mutex sink_mutex;
std::function<void(const LogRecord&)> sink;
}  // namespace

void log_record(LogLevel level, std::string_view target, std::string message) {
  std::function<void(const LogRecord&)> current;
  {
    std::lock_guard lock(sink_mutex);
    // The copy is called after the lock is released, so a sink may itself log or replace the sink.
    current = sink;
  }
  if (current) current(LogRecord{level, std::string(target), std::move(message)});
}

void set_log_sink(std::function<void(const LogRecord&)> new_sink) {
  std::lock_guard lock(sink_mutex);
  sink = std::move(new_sink);
}

}  // namespace qor::fw
