/*
 * Runs one named driver tool for a page and turns the JSON-RPC reply into a command outcome. A
 * call passes the tool list check, gets its time limit, then takes the session stored under its
 * name or starts and greets a new one. Lookup, start and insertion happen under sessions_lock,
 * while the tool request itself runs after that lock is released. A request that gets no reply
 * costs the session its place in the table, whereas an error inside a reply leaves it there.
 */
#include "src/computer/tool_call.hpp"

#include <algorithm>

#include "framework/core/text/excerpt.hpp"
#include "src/computer/driver_runner.hpp"
#include "src/computer/driver_service.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint64_t kDefaultToolMs = 60'000;
constexpr std::uint64_t kLowestToolMs = 1'000;
constexpr std::uint64_t kHighestToolMs = 115'000;
constexpr auto kInitializeLimit = 20s;

fw::JsonValue initialize_params() {
  return {{"protocolVersion", "2025-06-18"},
          {"capabilities", fw::JsonValue::object()},
          {"clientInfo", {{"name", "qor-desktop"}, {"version", "0.1.0"}}}};
}

// Removes the failed session from the table unless a newer session has taken its name.
asio::awaitable<void> remove_failed_session(ComputerState& state, const std::string& name,
                                            const std::shared_ptr<DriverSession>& failed) {
  // The tool request ran without this lock, so another call may have replaced the entry meanwhile;
  // comparing pointers and not just names tells the two apart.
  const auto guard = co_await state.sessions_lock.lock();
  const auto entry = state.sessions.find(name);
  if (entry != state.sessions.end() && entry->second == failed) state.sessions.erase(entry);
}

}  // namespace

bool is_allowed_tool(std::string_view tool) {
  return std::ranges::find(ALLOWED_TOOLS, tool) != ALLOWED_TOOLS.end();
}

std::chrono::milliseconds tool_time_limit(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(kDefaultToolMs);
  std::uint64_t limit = *timeout_ms;
  // 500 and 1000 both give 1000 here, 1001 passes unchanged, and 200000 is cut to 115000 by the
  // next line.
  if (limit < kLowestToolMs + 1) limit = kLowestToolMs;
  if (limit >= kHighestToolMs) limit = kHighestToolMs;
  return std::chrono::milliseconds(limit);
}

fw::CommandOutcome tool_reply_answer(const fw::JsonValue& reply) {
  // The error is looked for first, so a reply with both fields fails. An error that is no object,
  // or has no string message, gives the fixed text below.
  if (const auto error = reply.find("error"); error != reply.end()) {
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        return fw::fail(message->get<std::string>());
      }
    }
    return fw::fail("Cua Driver error");
  }
  const auto result = reply.find("result");
  return result != reply.end() ? *result : fw::JsonValue(nullptr);
}

asio::awaitable<fw::Result<std::shared_ptr<DriverSession>>> start_driver_session(
    std::string driver) {
  const auto socket = co_await ensure_driver_running(driver);
  if (!socket) {
    co_return fw::fail(
        "Cua Driver's background service is not running \xE2\x80\x94 reinstall it from Settings");
  }
  auto opened = co_await open_driver_session(driver, arg_list("mcp", "--socket", *socket));
  if (!opened) co_return fw::fail(opened.error());
  std::shared_ptr<DriverSession> session = std::move(*opened);
  auto reply =
      co_await driver_request(session, "initialize", initialize_params(), kInitializeLimit);
  if (!reply) co_return fw::fail(reply.error());
  // A reply that arrived can still be a refusal, so its error field is checked besides the
  // request's own failure.
  if (const auto error = reply->find("error"); error != reply->end()) {
    co_return fw::fail("Cua Driver refused the session: " + fw::json_to_string_compact(*error));
  }
  // A JSON-RPC notification has no id and gets no reply, so just the write is awaited.
  fw::JsonValue notification = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  if (auto written = co_await write_driver_line(session, std::move(notification), kInitializeLimit);
      !written) {
    co_return fw::fail(written.error());
  }
  co_return session;
}

asio::awaitable<fw::CommandOutcome> computer_call(std::shared_ptr<ComputerState> state,
                                                  std::string session_name, std::string tool,
                                                  fw::JsonValue args,
                                                  std::optional<std::uint64_t> timeout_ms) {
  if (!is_allowed_tool(tool))
    co_return fw::fail("'" + fw::excerpt(tool) + "' is not allowed on this computer");
  const auto limit = tool_time_limit(timeout_ms);

  std::shared_ptr<DriverSession> session;
  {
    auto guard = state->sessions_lock.try_lock();
    if (!guard) guard.emplace(co_await state->sessions_lock.lock());
    prune_sessions(state->sessions);
    if (const auto found = state->sessions.find(session_name); found != state->sessions.end()) {
      session = found->second;
    } else {
      // The lock is still held, so two calls with the same new name cannot both start a session:
      // the second waits, then finds the first one's. A failed start stores nothing.
      const auto driver = find_driver_executable();
      if (!driver) co_return fw::fail("Cua Driver is not installed on this computer");
      auto started = co_await start_driver_session(*driver);
      if (!started) co_return fw::fail(started.error());
      session = std::move(*started);
      state->sessions.emplace(session_name, session);
    }
  }
  {
    // sessions_lock is released by now, so the time is written under the session's own lock.
    std::lock_guard lock(session->last_used_lock);
    session->last_used = Clock::now();
  }

  fw::JsonValue params = fw::JsonValue::object();
  params["name"] = tool;
  params["arguments"] = std::move(args);
  auto reply = co_await driver_request(session, "tools/call", std::move(params), limit);
  if (!reply) {
    // Without a reply the session is given up: its child is killed and its entry removed, so the
    // next call with this name starts afresh.
    kill_session_child(*session);
    co_await remove_failed_session(*state, session_name, session);
    co_return fw::fail(reply.error());
  }
  co_return tool_reply_answer(*reply);
}

}  // namespace qor::computer
