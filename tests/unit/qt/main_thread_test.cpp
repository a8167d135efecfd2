#include "framework/qt/main_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "framework/core/async/task_pool.hpp"

namespace qor::fw::qt {
namespace {

// The platform's queries that wait for the main thread wait here: an I/O pool thread that reaches
// it stops the test build.
TEST(MainThreadAnswers, AWaitFromAnIoPoolThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto wait_on = [](PoolThread tag) {
    TaskPool pool(1, tag, "waiter");
    std::promise<bool> answered;
    auto done = answered.get_future();
    asio::post(pool.executor(), [&] {
      std::promise<Result<int>> never;
      auto answer = never.get_future();
      answered.set_value(!answer_from_main(answer, std::chrono::milliseconds(1), "silence"));
    });
    return done.get();
  };
  EXPECT_TRUE(wait_on({PoolRole::Blocking, BlockingKind::General}));
  EXPECT_DEATH(wait_on({PoolRole::Io}),
               "check failed: a blocking wait on an I/O pool thread: a wait on the main thread");
}

}  // namespace
}  // namespace qor::fw::qt
