#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "framework/core/command.hpp"
#include "framework/core/guard.hpp"

namespace qor::fw {

namespace asio = boost::asio;

// The shared multi-threaded pool on which asynchronous commands and long-lived tasks run.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  asio::any_io_executor executor() { return pool_.get_executor(); }
  void stop_and_join();

 private:
  asio::thread_pool pool_;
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
