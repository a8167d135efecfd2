#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/base/result.hpp"

namespace qor::computer {

// An argument list built outside a coroutine (GCC 12 cannot keep a braced list in one).
template <class... Words>
std::vector<std::string> arg_list(Words... words) {
  return {std::string(words)...};
}

// Entries of a search path by this platform's rule (":"-separated); empty entries count.
std::vector<std::string> split_search_path(std::string_view path);
// Entries by the Windows rule: ";"-separated, a double-quoted stretch may hold ";" and loses its
// quotes; empty entries count.
std::vector<std::string> split_windows_search_path(std::string_view path);

// The driver's executable: under LOCALAPPDATA first, then in each PATH entry. Read afresh on
// every call.
std::optional<std::string> find_driver_executable();

// Runs a program with both outputs piped, for at most `limit`: its standard output followed by its
// standard error (UTF-8, invalid sequences replaced) on exit code 0, the same text as the error on
// any other end, "timed out" (the child is killed) or the system's text when it cannot run.
boost::asio::awaitable<fw::Result<std::string>> run_driver(std::string program,
                                                           std::vector<std::string> args,
                                                           std::chrono::milliseconds limit);

// How long `hostname` may run, like the driver's own queries.
inline constexpr std::chrono::milliseconds kHostNameLimit{10'000};

// This computer's name: COMPUTERNAME, else what `hostname` prints (trimmed), else "" (also when
// `hostname` is still running after `limit`: it is then killed).
boost::asio::awaitable<std::string> host_name(std::chrono::milliseconds limit = kHostNameLimit);

}  // namespace qor::computer
