#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qor::fw {

enum class LogLevel { Error, Warn, Info, Debug };

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string message;
};

// The logging facade. No sink is configured in the program, so records go nowhere; tests install
// one to see them.
void log_record(LogLevel level, std::string_view target, std::string message);
void set_log_sink(std::function<void(const LogRecord&)> sink);

}  // namespace qor::fw
