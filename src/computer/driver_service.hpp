#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/async/child_process.hpp"

namespace qor::computer {

// The socket path in a successful `status` run's text: the service runs ("is running" anywhere)
// and the first trimmed line starting with "socket:" names it.
std::optional<std::string> socket_from_status(std::string_view text);

// The driver's socket path, or none when its service does not run or reports none.
boost::asio::awaitable<std::optional<std::string>> driver_status(std::string driver);

// The socket path once the service runs: a status check, else a kick (and `serve` when the kick
// fails), then up to ten checks a second apart.
boost::asio::awaitable<std::optional<std::string>> ensure_driver_running(std::string driver);

// Starts a program that nobody waits for: no output kept, not killed with its handle. The error
// is the system's text when it cannot start.
boost::asio::awaitable<std::optional<std::string>> start_detached(
    std::string program, std::vector<std::string> args,
    fw::StdioMode stdin_mode = fw::StdioMode::Null);

}  // namespace qor::computer
