/*
 * Runs JSON-RPC over the standard input and output of a driver child process. open_driver_session
 * spawns the child and starts driver_reply_reader as a task of its own; that task and the session
 * share one PendingReplies, which links the two directions. driver_request registers its id there,
 * writes its line under the input lock, then suspends until the reader delivers a reply with that
 * id, the channel closes or the limit passes. Requests on one session can therefore overlap, and
 * their replies may come in any order. The functions at the end judge whether a session is still
 * usable and kill the child of one that is not.
 */
#include "src/computer/driver_session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "framework/core/async/line_reader.hpp"
#include "framework/core/text/utf8.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kIdleLimit = 1200s;
constexpr std::string_view kNoAnswer = "Cua Driver did not answer in time";

}  // namespace

// last_used starts at creation, so a new session has the whole idle limit ahead of it before
// prune_sessions can drop it for idleness.
DriverSession::DriverSession(const asio::any_io_executor& executor,
                             std::unique_ptr<fw::ChildProcess> child_process,
                             std::unique_ptr<asio::posix::stream_descriptor> input,
                             std::shared_ptr<PendingReplies> replies)
    : pending(std::move(replies)),
      child(std::move(child_process)),
      stdin_lock(executor),
      stdin_pipe(std::move(input)),
      last_used(Clock::now()) {}

asio::awaitable<fw::Result<std::shared_ptr<DriverSession>>> open_driver_session(
    std::string program, std::vector<std::string> args) {
  const auto executor = co_await asio::this_coro::executor;
  fw::ChildSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdin_mode = fw::StdioMode::Pipe;
  spec.stdout_mode = fw::StdioMode::Pipe;
  spec.stderr_mode = fw::StdioMode::Null;
  spec.kill_on_drop = true;
  auto started = fw::ChildProcess::spawn(spec, executor);
  if (!started) co_return fw::fail("could not start Cua Driver: " + started.error());
  std::unique_ptr<fw::ChildProcess> child = std::move(*started);
  auto input = child->take_stdin();
  // An early return from here on destroys `child`, and kill_on_drop then ends the process that was
  // already started.
  if (!input) co_return fw::fail("no stdin");
  boost::system::error_code ignored;
  input->non_blocking(true, ignored);  // lets a write try the pipe before it waits
  auto output = child->take_stdout();
  if (!output) co_return fw::fail("no stdout");
  auto pending = std::make_shared<PendingReplies>(executor);
  // The reader gets the output pipe and a reference to the pending table, but not the session. It
  // therefore does not keep the session alive, and it can still end the waiting requests after the
  // session is gone.
  fw::spawn_task(executor, driver_reply_reader(std::move(output), pending));
  co_return std::make_shared<DriverSession>(executor, std::move(child), std::move(input),
                                            std::move(pending));
}

namespace {

// Writes one line while holding the input lock. The limit starts once the lock is held; a write
// that outlives it may have left half a line, so the input is closed and later writes fail at once.
// On success: when the limit started.
asio::awaitable<fw::Result<Clock::time_point>> write_line(DriverSession& session,
                                                          const std::string& line,
                                                          Clock::duration limit) {
  auto guard = session.stdin_lock.try_lock();
  // The guard lives until the coroutine returns, across the timed write too, so the bytes of two
  // lines cannot mix in the pipe.
  if (!guard) guard.emplace(co_await session.stdin_lock.lock());
  const auto started = Clock::now();
  // Most lines fit in the pipe at once: written here without arming a timer.
  boost::system::error_code error;
  // The pipe may take only part of the line: if 65536 of 100000 bytes go in here, the timed write
  // below sends the other 34464. With would_block `done` is 0 and the whole line is left to it.
  const std::size_t done = session.stdin_pipe->write_some(asio::buffer(line), error);
  if (error && error != asio::error::would_block) co_return fw::fail(error.message());
  if (done == line.size()) co_return started;
  auto written = co_await fw::with_time_limit(
      asio::async_write(*session.stdin_pipe, asio::buffer(line.data() + done, line.size() - done),
                        asio::as_tuple(asio::use_awaitable)),
      limit);
  if (!written) {
    boost::system::error_code ignored;
    session.stdin_pipe->close(ignored);
    co_return fw::fail(std::string(kNoAnswer));
  }
  if (const auto [failure, n] = *written; failure) co_return fw::fail(failure.message());
  // Pipes keep no buffer of ours: a complete write is the flush.
  co_return started;
}

}  // namespace

asio::awaitable<fw::Result<void>> write_driver_line(std::shared_ptr<DriverSession> session,
                                                    fw::JsonValue message, Clock::duration limit) {
  auto written = co_await write_line(*session, fw::json_to_string_compact(message) + "\n", limit);
  if (!written) co_return fw::fail(written.error());
  co_return fw::Result<void>{};
}

asio::awaitable<fw::Result<fw::JsonValue>> driver_request(std::shared_ptr<DriverSession> session,
                                                          std::string method, fw::JsonValue params,
                                                          Clock::duration limit) {
  const std::uint64_t id = session->next_id.fetch_add(1);
  auto& pending = *session->pending;
  // Must come before the write: the reader runs on its own and may see the reply before wait()
  // begins. A reply whose id is not registered is dropped, and the request would then wait out its
  // limit.
  pending.add(id);
  fw::JsonValue request = fw::JsonValue::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = std::move(method);
  request["params"] = std::move(params);
  auto line = fw::json_to_string_compact(request);
  line += '\n';
  const auto started = co_await write_line(*session, line, limit);
  if (!started) {
    // No wait() follows on this path to take the entry out, so it would otherwise stay in the
    // table as long as the table lives.
    pending.forget(id);
    co_return fw::fail(started.error());
  }

  // The deadline counts from the moment the input lock was held: with a limit of 30 s and a write
  // that took 2 s, 28 s remain for the reply.
  auto outcome = co_await pending.wait(id, *started + limit);
  switch (outcome.end) {
    case ReplyEnd::reply:
      // The object is passed on unexamined, so a JSON-RPC reply that carries `error` is a success
      // here and the caller has to look for it.
      co_return std::move(outcome.reply);
    case ReplyEnd::closed:
      co_return fw::fail("Cua Driver closed the session");
    case ReplyEnd::timed_out:
      break;
  }
  co_return fw::fail(std::string(kNoAnswer));
}

std::optional<std::uint64_t> reply_id(const fw::JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  // Only an integer id written without fraction or exponent: 1.0 is not the request 1.
  if (id == value.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

asio::awaitable<void> driver_reply_reader(std::unique_ptr<asio::posix::stream_descriptor> output,
                                          std::shared_ptr<PendingReplies> pending) {
  fw::LineReader reader(std::move(output), kMaxReplyLineBytes, fw::LongLines::refuse);
  std::vector<std::string_view> lines;
  while (co_await reader.next_lines(lines) == fw::LinesRead::lines) {
    for (const auto line : lines) {
      if (!fw::is_valid_utf8(line)) {
        // Ends the whole channel, not just this line; replies earlier in the same batch have
        // already been delivered.
        pending->close_all();
        co_return;
      }
      // Past the depth limit a line is discarded like any other that is not a reply.
      auto value = fw::parse_json(line, kMaxReplyLineBytes);
      if (!value) continue;
      const auto id = reply_id(*value);
      if (!id) continue;
      // The result is ignored on purpose: a reply that comes after its request timed out finds no
      // entry and is dropped.
      pending->deliver(*id, std::move(*value));
    }
  }
  pending->close_all();
}

bool session_is_live(DriverSession& session, Clock::time_point now) {
  {
    std::lock_guard lock(session.child_lock);
    const auto exited = session.child->try_wait();
    // Two layers: the outer value is missing when the query itself failed, the inner one is set
    // once the child has exited. Both count as not live.
    if (!exited || exited->has_value()) return false;
  }
  std::lock_guard lock(session.last_used_lock);
  // A `now` older than the last use counts as no idle time. An idle time of exactly 1200 s is
  // already too long.
  const auto idle = now > session.last_used ? now - session.last_used : Clock::duration::zero();
  return idle < kIdleLimit;
}

void kill_session_child(DriverSession& session) {
  std::lock_guard lock(session.child_lock);
  (void)session.child->kill();
}

void prune_sessions(SessionTable& sessions, Clock::time_point now) {
  std::erase_if(sessions, [&](const auto& entry) {
    if (session_is_live(*entry.second, now)) return false;
    // Erasing drops only the table's reference, and a running driver_request holds one of its own,
    // so the child is killed explicitly instead of being left to the destructor.
    kill_session_child(*entry.second);
    return true;
  });
}

}  // namespace qor::computer
