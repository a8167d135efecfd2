/*
 * Matches replies to waiting requests by id, across the tasks that send and the one that reads. An
 * entry is added before the request is written; then either the outcome comes first and is stored
 * in `early`, or the wait comes first and stores its handler, and whichever side is second
 * finishes the request. A single timer covers the deadlines of all waits. The map, the timer and
 * its bookkeeping are changed only under lock_, while handlers are completed after it is released.
 */
#include "src/computer/pending_replies.hpp"

#include <algorithm>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

#include "framework/core/dispatch/guard.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;

}  // namespace

PendingReplies::PendingReplies(const asio::any_io_executor& executor)
    : executor_(executor), timer_(executor) {}

void PendingReplies::add(std::uint64_t id) {
  std::lock_guard lock(lock_);
  // Adding an id again would replace its entry and lose a handler stored there, so ids must be
  // unique while in use.
  waiters_.insert_or_assign(id, Waiter{});
}

void PendingReplies::forget(std::uint64_t id) {
  std::lock_guard lock(lock_);
  waiters_.erase(id);
}

asio::awaitable<ReplyOutcome> PendingReplies::wait(std::uint64_t id, Clock::time_point deadline) {
  // The initiation keeps a bare `this`, so the caller must keep the object alive through the wait;
  // driver_request does so through its session pointer. The dispatch brings the outcome back to
  // the awaiting coroutine's own executor.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(ReplyOutcome)>(
      [this](auto handler, std::uint64_t waited, Clock::time_point until) {
        start_wait(
            [handler = std::move(handler)](ReplyOutcome outcome) mutable {
              asio::dispatch(asio::append(std::move(handler), std::move(outcome)));
            },
            waited, until);
      },
      asio::use_awaitable, id, deadline);
}

void PendingReplies::start_wait(Handler handler, std::uint64_t id, Clock::time_point deadline) {
  std::unique_lock lock(lock_);
  const auto entry = waiters_.find(id);
  if (entry == waiters_.end() || entry->second.early) {
    // Ended before the wait began (an id that is not registered counts as closed).
    ReplyOutcome outcome;
    if (entry != waiters_.end()) {
      outcome = std::move(*entry->second.early);
      waiters_.erase(entry);
    }
    lock.unlock();
    complete(std::move(handler), std::move(outcome));
    return;
  }
  entry->second.handler = std::move(handler);
  entry->second.deadline = deadline;
  arm_locked(deadline);
}

bool PendingReplies::deliver(std::uint64_t id, fw::JsonValue reply) {
  std::unique_lock lock(lock_);
  const auto entry = waiters_.find(id);
  // Until the wait begins the first outcome stands: a second reply with the same id, or one after
  // close_all, is refused.
  if (entry == waiters_.end() || entry->second.early) return false;
  ReplyOutcome outcome{ReplyEnd::reply, std::move(reply)};
  if (!entry->second.handler) {
    entry->second.early = std::move(outcome);
    return true;
  }
  auto handler = std::move(entry->second.handler);
  waiters_.erase(entry);
  lock.unlock();
  complete(std::move(handler), std::move(outcome));
  return true;
}

void PendingReplies::close_all() {
  std::vector<Handler> closed;
  {
    std::lock_guard lock(lock_);
    for (auto entry = waiters_.begin(); entry != waiters_.end();) {
      auto& waiter = entry->second;
      if (waiter.handler) {
        closed.push_back(std::move(waiter.handler));
        entry = waiters_.erase(entry);
        continue;
      }
      // An entry without a handler stays in the map, so that the coming start_wait finds the end
      // at once. A reply already stored there is kept.
      if (!waiter.early) waiter.early = ReplyOutcome{};
      ++entry;
    }
  }
  for (auto& handler : closed) complete(std::move(handler), ReplyOutcome{});
}

void PendingReplies::arm_locked(Clock::time_point deadline) {
  // Armed for second 30, a wait until 40 changes nothing, since on_timer looks for the next
  // deadline when it fires at 30. A wait until 10 sets the timer anew.
  if (deadline >= armed_for_) return;
  armed_for_ = deadline;
  const auto generation = ++generation_;
  // Setting the expiry cancels the timer's earlier wait; that one then finds itself outdated.
  timer_.expires_at(deadline);
  timer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code&) {
    if (const auto self = weak.lock()) self->on_timer(generation);
  });
}

void PendingReplies::on_timer(std::uint64_t generation) {
  fw::run_guarded("driver reply timer", [&] {
    std::vector<Handler> expired;
    {
      std::lock_guard lock(lock_);
      // A replaced wait still calls back, either cancelled or already queued when the expiry
      // changed. Its number is then behind generation_.
      if (generation != generation_) return;
      // Has to be reset before arm_locked below: any remaining deadline is later than the one that
      // just fired, and the timer would not be set again.
      armed_for_ = Clock::time_point::max();
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      // Often nothing has expired: a request with a 30 s limit answered after 1 s leaves the timer
      // armed, and this pass only finds the next deadline, if there is one.
      for (auto entry = waiters_.begin(); entry != waiters_.end();) {
        auto& waiter = entry->second;
        if (waiter.handler && waiter.deadline <= now) {
          expired.push_back(std::move(waiter.handler));
          entry = waiters_.erase(entry);
          continue;
        }
        if (waiter.handler) next = std::min(next, waiter.deadline);
        ++entry;
      }
      if (next != Clock::time_point::max()) arm_locked(next);
    }
    for (auto& handler : expired)
      complete(std::move(handler), ReplyOutcome{ReplyEnd::timed_out, {}});
  });
}

void PendingReplies::complete(Handler handler, ReplyOutcome outcome) {
  // A continuation: on a pool thread it runs next on the same thread once the current task yields,
  // and there it resumes the request at once when the request runs on this pool too.
  asio::defer(executor_, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
    handler(std::move(outcome));
  });
}

}  // namespace qor::computer
