#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "framework/core/text/json.hpp"

namespace qor::computer {

using Clock = std::chrono::steady_clock;

// How a request's wait for its reply ended.
enum class ReplyEnd { reply, closed, timed_out };

struct ReplyOutcome {
  ReplyEnd end = ReplyEnd::closed;
  fw::JsonValue reply;  // the whole reply object when `end` is reply
};

// The requests of one session that wait for their reply, by request id; shared by the session and
// its reply reader. One timer serves the time limits of all waits, re-armed only when a wait ends
// earlier than the one it is set for, and a reply resumes its request as a continuation of the
// reader, not through another thread: a round trip arms no timer. Lives in a shared_ptr, which the
// timer reaches weakly.
class PendingReplies : public std::enable_shared_from_this<PendingReplies> {
 public:
  explicit PendingReplies(const boost::asio::any_io_executor& executor);

  // Registers a request before its line is written; from now on a reply or the end of the channel
  // is kept for it.
  void add(std::uint64_t id);

  // Takes a registered request out again (its line was not written).
  void forget(std::uint64_t id);

  // Waits until the reply to a registered request comes, the channel ends, or `deadline` passes;
  // the request is taken out in every case. A reply or an end that came before the wait wins.
  boost::asio::awaitable<ReplyOutcome> wait(std::uint64_t id, Clock::time_point deadline);

  // Takes the request with this id out and hands it the reply; false when no request has it.
  bool deliver(std::uint64_t id, fw::JsonValue reply);

  // Ends every registered request with closed. Requests added later wait out their limit.
  void close_all();

 private:
  // Resumes the waiting request on its own executor.
  using Handler = std::move_only_function<void(ReplyOutcome)>;

  struct Waiter {
    std::optional<ReplyOutcome> early;  // came before the wait began
    Handler handler;                    // set while the wait runs
    Clock::time_point deadline = Clock::time_point::max();
  };

  void start_wait(Handler handler, std::uint64_t id, Clock::time_point deadline);
  void arm_locked(Clock::time_point deadline);
  void on_timer(std::uint64_t generation);
  void complete(Handler handler, ReplyOutcome outcome);

  boost::asio::any_io_executor executor_;
  std::mutex lock_;
  std::unordered_map<std::uint64_t, Waiter> waiters_;
  boost::asio::steady_timer timer_;
  Clock::time_point armed_for_ = Clock::time_point::max();  // max: no wait of the timer counts
  std::uint64_t generation_ = 0;                            // of the timer's current wait
};

}  // namespace qor::computer
