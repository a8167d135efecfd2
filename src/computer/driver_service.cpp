/*
 * Asks the driver whether it is running and starts it when it is not. The status text decides: the
 * driver counts as up once that text yields a socket, and a start is judged by asking again. Short
 * commands run under a time limit, while the serving process is started detached and outlives the
 * call.
 */
#include "src/computer/driver_service.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "framework/core/async/child_process.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/text/white_space.hpp"
#include "src/computer/driver_runner.hpp"
#include "src/computer/text_rules.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;

constexpr auto kStatusLimit = 10s;
constexpr auto kKickLimit = 20s;
constexpr int kStartChecks = 10;
constexpr auto kCheckPause = 1s;
constexpr std::string_view kSocketPrefix = "socket:";

}  // namespace

// "driver is running", then a line " socket: /run/a.sock", gives "/run/a.sock". A socket line
// without "is running" is ignored.
std::optional<std::string> socket_from_status(std::string_view text) {
  if (text.find("is running") == std::string_view::npos) return std::nullopt;
  for (const auto line : split_output_lines(text)) {
    const auto trimmed = fw::trim_white_space(line);
    if (trimmed.starts_with(kSocketPrefix)) {
      return std::string(fw::trim_white_space(trimmed.substr(kSocketPrefix.size())));
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> driver_status(std::string driver) {
  const auto text = co_await run_driver(std::move(driver), arg_list("status"), kStatusLimit);
  // A query that fails or times out counts as a driver that is not running.
  if (!text) co_return std::nullopt;
  co_return socket_from_status(*text);
}

boost::asio::awaitable<std::optional<std::string>> ensure_driver_running(std::string driver) {
  if (auto socket = co_await driver_status(driver)) co_return socket;
  const auto kicked = co_await run_driver(driver, arg_list("autostart", "kick"), kKickLimit);
  // Used only when the kick failed. Its own error is dropped because the checks below decide.
  if (!kicked) (void)co_await start_detached(driver, arg_list("serve"));
  // Ten rounds of a 1 s pause and a query of at most 10 s, so giving up takes from 10 to about 110
  // seconds.
  for (int attempt = 0; attempt < kStartChecks; ++attempt) {
    co_await fw::sleep_for(kCheckPause);
    if (auto socket = co_await driver_status(driver)) co_return socket;
  }
  co_return std::nullopt;
}

// A value here is the error text, and an empty result means the program was started.
boost::asio::awaitable<std::optional<std::string>> start_detached(std::string program,
                                                                  std::vector<std::string> args,
                                                                  fw::StdioMode stdin_mode) {
  fw::ChildSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdin_mode = stdin_mode;
  spec.stdout_mode = fw::StdioMode::Null;
  spec.stderr_mode = fw::StdioMode::Null;
  // The ChildProcess object is gone when this function ends, and the child must live on without
  // it.
  spec.kill_on_drop = false;
  auto started = fw::ChildProcess::spawn(spec, co_await boost::asio::this_coro::executor);
  if (!started) co_return started.error();
  co_return std::nullopt;
}

}  // namespace qor::computer
