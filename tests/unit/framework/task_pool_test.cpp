/*
 * Runs coroutines on real pools to check time limits, a lock that is awaited instead of blocking,
 * and a slot for one reply. Results come back to the test thread through run_on or a future.
 */
#include "framework/core/async/task_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>

#include "support/run_on_pool.hpp"

namespace qor::fw {
namespace {

using namespace std::chrono_literals;

using qor::testing::run_on;

asio::awaitable<int> answer_after(std::chrono::milliseconds delay, int value) {
  co_await sleep_for(delay);
  co_return value;
}

TEST(TaskPool, TimeLimitFiresAndCancelsTheSlowOperation) {
  TaskPool pool(2);
  const auto start = std::chrono::steady_clock::now();
  // The 5 s bound below shows that the caller gets its answer without sitting out the 10 s
  // operation.
  EXPECT_EQ(run_on(pool, with_time_limit(answer_after(10s, 1), 50ms)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(run_on(pool, with_time_limit(answer_after(1ms, 7), 10s)), std::optional<int>(7));
}

TEST(TaskPool, TimeLimitOnAVoidOperation) {
  TaskPool pool(2);
  EXPECT_FALSE(run_on(pool, with_time_limit(sleep_for(10s), 20ms)));
  EXPECT_TRUE(run_on(pool, with_time_limit(sleep_for(1ms), 10s)));
}

TEST(AsyncLock, AdmitsOneHolderAtATime) {
  TaskPool pool(4);
  AsyncLock lock(pool.executor());
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 16; ++i) {
    done.push_back(asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<void> {
          auto guard = co_await lock.lock();
          // Counted while the guard is held, so a second holder would raise the maximum to 2. The
          // guard lives until the coroutine ends, past the sleep that gives others time to
          // intrude.
          most = std::max(most.load(), ++inside);
          co_await sleep_for(2ms);
          --inside;
        },
        asio::use_future));
  }
  // The coroutines refer to locals of this test, so all must end before it goes on.
  for (auto& d : done) d.get();
  EXPECT_EQ(most.load(), 1);
  auto guard = lock.try_lock();
  EXPECT_TRUE(guard.has_value());
  EXPECT_FALSE(lock.try_lock().has_value());
}

TEST(ReplySlot, DeliversOneValueOrNothingWhenClosed) {
  TaskPool pool(2);
  ReplySlot<std::string> slot(pool.executor());
  EXPECT_TRUE(slot.send("reply"));
  EXPECT_FALSE(slot.send("second"));
  EXPECT_EQ(run_on(pool, slot.receive()), std::optional<std::string>("reply"));

  ReplySlot<std::string> closed(pool.executor());
  auto waiting = asio::co_spawn(pool.executor(), closed.receive(), asio::use_future);
  // Close may come before or after the receive starts; both must give nothing instead of hanging.
  closed.close();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
}  // namespace qor::fw
