// The thread contracts that run in the test build: a broken check stops the program, an I/O pool
// thread never waits on the main thread, and blocking work of one kind never holds back another.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/core/async/pool_thread.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/base/check.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/testing/fake_platform.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using namespace std::chrono_literals;

struct RunningApp {
  std::shared_ptr<testing::FakePlatform> platform = std::make_shared<testing::FakePlatform>();
  std::optional<Application> app;
  ApplicationHandle handle;

  RunningApp() {
    auto built =
        ApplicationBuilder(core_group_plugins()).build(qor::testing::allow_all_context(), platform);
    app.emplace(std::move(*built));
    handle = app->handle();
    (void)platform->create_window(WindowSpec{.label = "main"});
  }
};

// Whether the window's state could be read from a thread of that executor.
bool window_info_from(const asio::any_io_executor& executor, Platform& platform) {
  std::promise<bool> read;
  auto answer = read.get_future();
  asio::post(executor, [&] { read.set_value(platform.window_info("main").has_value()); });
  return answer.get();
}

TEST(ThreadContracts, ABrokenCheckLogsAndStopsTheTestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(QOR_CHECK(1 + 1 == 3, "arithmetic holds"),
               "check failed: arithmetic holds \\(1 \\+ 1 == 3, .*thread_contracts_test.cpp");
}

TEST(ThreadContracts, AWaitOnTheMainThreadFromAnIoPoolThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RunningApp running;
  EXPECT_TRUE(window_info_from(running.handle.blocking_executor(), *running.platform));
  EXPECT_DEATH(window_info_from(running.handle.executor(), *running.platform),
               "check failed: a blocking wait on an I/O pool thread: a wait on the main thread");
}

TEST(ThreadContracts, LookupsHoldingTheirPoolHoldBackNoOtherKind) {
  RunningApp running;
  const auto& app = running.handle;
  // More lookups than any cap, each held until the end of the test (or the promise's end, which
  // comes before the application's).
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 16; ++i) {
    asio::post(app.blocking_executor(BlockingKind::HostLookups), [released] { released.wait(); });
  }
  for (const auto kind : {BlockingKind::General, BlockingKind::DesktopServices,
                          BlockingKind::Updates, BlockingKind::Dictation}) {
    std::promise<PoolThread> ran;
    auto tag = ran.get_future();
    asio::post(app.blocking_executor(kind), [&ran] { ran.set_value(this_pool_thread()); });
    ASSERT_EQ(tag.wait_for(30s), std::future_status::ready) << static_cast<int>(kind);
    const auto thread = tag.get();
    EXPECT_EQ(thread.role, PoolRole::Blocking);
    EXPECT_EQ(thread.kind, kind);
  }
  release.set_value();
}

}  // namespace
}  // namespace qor::fw
