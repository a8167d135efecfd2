/*
 * Runs a pool's threads and gives coroutines a time limit, a sleep and a lock. The pool's threads
 * spend their life inside the Asio pool, so ending it goes in order: stop, join, then destroy the
 * pool with the tasks left in it.
 */
#include "framework/core/async/task_pool.hpp"

#include <pthread.h>

#include <boost/asio/as_tuple.hpp>

namespace qor::fw {

TaskPool::TaskPool(std::size_t threads, PoolThread tag, const std::string& name) {
  // No threads of Asio's own: ours attach to it, tagged first.
  pool_.emplace(0);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, tag, name] {
      // Linux refuses a thread name over 15 bytes, so a longer one is cut rather than lost.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      tag_this_thread(tag);
      pool_->attach();
    });
  }
}

TaskPool::~TaskPool() {
  destroy();
}

void TaskPool::stop() {
  if (pool_) pool_->stop();
}

void TaskPool::stop_and_join() {
  stop();
  for (auto& thread : threads_) {
    // A joined thread is no longer joinable, which lets destroy() follow an earlier
    // stop_and_join().
    if (thread.joinable()) thread.join();
  }
}

void TaskPool::destroy() {
  stop_and_join();
  pool_.reset();
}

asio::awaitable<bool> with_time_limit(asio::awaitable<void> operation,
                                      std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first side to succeed cancels the other; index 0 means the operation won.
  auto result = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  co_return result.index() == 0;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

AsyncLock::AsyncLock(const asio::any_io_executor& executor) : permits_(executor, 1) {}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  // The channel holds one message, and a held lock is that message: a second send waits until
  // unlock() takes the first out.
  co_await permits_.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  if (!permits_.try_send(boost::system::error_code{})) return std::nullopt;
  return Guard(this);
}

void AsyncLock::unlock() {
  permits_.try_receive([](boost::system::error_code) {});
}

}  // namespace qor::fw
