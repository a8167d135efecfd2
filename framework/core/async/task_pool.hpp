#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "framework/core/async/pool_thread.hpp"
#include "framework/core/dispatch/command.hpp"
#include "framework/core/dispatch/guard.hpp"

namespace qor::fw {

namespace asio = boost::asio;

// A multi-threaded pool of tasks: the application has one for I/O (asynchronous commands and
// long-lived tasks) and one for each kind of blocking work. Its threads carry `tag` and the name
// `name`. Ended in two steps, so that what its suspended tasks refer to can be released in between.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads, PoolThread tag = {PoolRole::Io},
                    const std::string& name = "qor-io");
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Valid until destroy().
  asio::any_io_executor executor() { return pool_->get_executor(); }
  // Tasks already running finish; no other starts.
  void stop();
  // No task runs any more once this returns; queued and suspended tasks stay as they are.
  void stop_and_join();
  // Destroys every task still queued or suspended (their frames with them) and the pool.
  void destroy();

 private:
  std::optional<asio::thread_pool> pool_;
  std::vector<std::thread> threads_;
};

// Runs a detached task on the executor; an escaping exception ends only the task, as one logged
// line.
template <class Awaitable>
void spawn_task(const asio::any_io_executor& executor, Awaitable&& task) {
  asio::co_spawn(executor, std::forward<Awaitable>(task), [](std::exception_ptr error) {
    if (error) log_escaped_exception("pool task", error);
  });
}

// Runs a command's body as one task on the pool and answers the call with its outcome. An exception
// thrown by the body rejects the call with "command {key} failed: {what}".
template <class Body>
void spawn_command_future(CommandCall call, Body body) {
  auto executor = call.app.executor();
  auto resolver = call.resolver;
  auto key = call.key;
  asio::co_spawn(
      executor,
      [call = std::move(call), body = std::move(body)]() mutable
      -> asio::awaitable<CommandOutcome> { co_return co_await body(std::move(call)); },
      [resolver, key = std::move(key)](std::exception_ptr error, CommandOutcome outcome) {
        if (!error) return resolver.respond(std::move(outcome));
        resolver.reject(command_failure_text(key, error));
      });
}

// Runs `work`, which may block its thread, on a blocking executor, and resumes the
// calling task on its own executor with the value (or the exception) `work` ended with.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(asio::any_io_executor blocking,
                                                          Work work) {
  using Value = std::invoke_result_t<Work&>;
  // Not a coroutine itself: the work is handed over once, to the task that runs it.
  return asio::co_spawn(
      std::move(blocking),
      [work = std::move(work)]() mutable -> asio::awaitable<Value> { co_return work(); },
      asio::use_awaitable);
}

// Runs a command's blocking body (CommandOutcome(CommandCall&)) on the blocking pool of its kind
// and answers the call with its outcome; an exception rejects it as spawn_command_future does.
template <class Body>
void spawn_blocking_command(CommandCall call, Body body,
                            BlockingKind kind = BlockingKind::General) {
  auto executor = call.app.blocking_executor(kind);
  asio::post(executor, [call = std::move(call), body = std::move(body)]() mutable {
    const CommandResolver resolver = call.resolver;
    try {
      resolver.respond(body(call));
    } catch (...) {
      resolver.reject(command_failure_text(call.key, std::current_exception()));
    }
  });
}

// Races an operation against a timer: the value, or nothing when the limit passed first (the
// operation is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> with_time_limit(asio::awaitable<T> operation,
                                                  std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

// True when the operation finished inside the limit.
asio::awaitable<bool> with_time_limit(asio::awaitable<void> operation,
                                      std::chrono::steady_clock::duration limit);

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// An asynchronous lock with one holder at a time; waiting suspends the task, not the thread.
class AsyncLock {
 public:
  class Guard {
   public:
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock();
    }

   private:
    AsyncLock* lock_;
  };

  explicit AsyncLock(const asio::any_io_executor& executor);
  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  void unlock();
  asio::experimental::concurrent_channel<void(boost::system::error_code)> permits_;
};

// A slot that takes one value from one side and hands it to one waiter on the other.
template <class T>
class ReplySlot {
 public:
  explicit ReplySlot(const asio::any_io_executor& executor)
      : channel_(std::make_shared<Channel>(executor, 1)) {}

  // False when a value was already sent or the slot was closed.
  bool send(T value) const {
    return channel_->try_send(boost::system::error_code{}, std::move(value));
  }
  void close() const { channel_->close(); }

  // The value, or nothing once the slot is closed without one.
  asio::awaitable<std::optional<T>> receive() const {
    auto [error, value] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  std::shared_ptr<Channel> channel_;
};

}  // namespace qor::fw
