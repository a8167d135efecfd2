#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/async/child_process.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/base/result.hpp"
#include "framework/core/text/json.hpp"
#include "src/computer/pending_replies.hpp"

namespace qor::computer {

// One driver child speaking JSON-RPC lines on its standard input and output.
struct DriverSession {
  DriverSession(const boost::asio::any_io_executor& executor,
                std::unique_ptr<fw::ChildProcess> child_process,
                std::unique_ptr<boost::asio::posix::stream_descriptor> input,
                std::shared_ptr<PendingReplies> replies);

  std::shared_ptr<PendingReplies> pending;
  std::mutex child_lock;
  std::unique_ptr<fw::ChildProcess> child;  // killed when the session goes
  fw::AsyncLock stdin_lock;                 // held through the write of one line
  std::unique_ptr<boost::asio::posix::stream_descriptor> stdin_pipe;
  std::atomic<std::uint64_t> next_id{1};
  std::mutex last_used_lock;
  Clock::time_point last_used;
};

// The session table: session name to session, behind the state's asynchronous lock.
using SessionTable = std::map<std::string, std::shared_ptr<DriverSession>>;

// Starts the child (standard input and output piped, standard error discarded) and its reply
// reader. Errors: "could not start Cua Driver: " and the system's text, "no stdin", "no stdout".
boost::asio::awaitable<fw::Result<std::shared_ptr<DriverSession>>> open_driver_session(
    std::string program, std::vector<std::string> args);

// The longest reply line: a screenshot of several MB passes with room to spare, and a driver that
// sends an endless line costs at most this much memory. A longer line breaks the channel.
inline constexpr std::size_t kMaxReplyLineBytes = 64u << 20;

// Writes one message as one compact JSON line within `limit` (counted once no other write holds
// the input): the write's own error text, or "Cua Driver did not answer in time", after which the
// input is closed.
boost::asio::awaitable<fw::Result<void>> write_driver_line(std::shared_ptr<DriverSession> session,
                                                           fw::JsonValue message,
                                                           Clock::duration limit);

// Sends one request and waits for the reply that carries its id. `limit` bounds the write and the
// wait together, counted once no other write holds the input: the whole reply object, "Cua Driver
// did not answer in time", "Cua Driver closed the session", or the write's error text.
boost::asio::awaitable<fw::Result<fw::JsonValue>> driver_request(
    std::shared_ptr<DriverSession> session, std::string method, fw::JsonValue params,
    Clock::duration limit);

// Hands each reply line to the request that waits for its id; lines that do not parse (also past
// the depth limit) are discarded. At the end of the stream, a line that is not UTF-8 or one longer
// than kMaxReplyLineBytes, fails every waiting request and ends.
boost::asio::awaitable<void> driver_reply_reader(
    std::unique_ptr<boost::asio::posix::stream_descriptor> output,
    std::shared_ptr<PendingReplies> pending);

// The request id of a reply line's value: an unsigned 64-bit integer `id` of an object.
std::optional<std::uint64_t> reply_id(const fw::JsonValue& value);

// Live: the child runs and the session was taken less than 20 minutes before `now`.
bool session_is_live(DriverSession& session, Clock::time_point now = Clock::now());
void kill_session_child(DriverSession& session);
// Kills and removes every session that is not live; the caller holds the table's lock.
void prune_sessions(SessionTable& sessions, Clock::time_point now = Clock::now());

}  // namespace qor::computer
