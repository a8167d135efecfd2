// A start of the program while the running one ends, however long blocking work holds the end up,
// is not lost and never runs beside it: it waits for the ending program and then runs as the
// program.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QThread>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/qt/instance_socket.hpp"
#include "framework/qt/qt_platform.hpp"

namespace qor::fw::qt {
namespace {

namespace fs = std::filesystem;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SingleInstanceWhileEnding, AStartWhileBlockingWorkHoldsTheEndIsNotLost) {
  std::string runtime_template = (fs::temp_directory_path() / "qor-ending-XXXXXX").string();
  ASSERT_NE(::mkdtemp(runtime_template.data()), nullptr);
  const fs::path runtime = runtime_template;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static char program[] = "qor";
  static char* argv[] = {program, nullptr};
  static int argc = 1;

  const std::string name = "com.example.ending-" + std::to_string(::getpid());
  const std::vector<std::string> second_args{"qor", "qor://channel/abc"};
  std::mutex mutex;
  std::vector<std::vector<std::string>> handed_over;
  std::promise<void> loop_ended;
  std::promise<void> second_start_begun;
  std::shared_future<void> second_start_through = second_start_begun.get_future().share();

  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(
      single_instance_plugin({"qor"}, [&](const ApplicationHandle&, std::vector<std::string> args) {
        std::lock_guard lock(mutex);
        handed_over.push_back(std::move(args));
      }));
  // Blocking work that runs on past the event loop's end, so the end waits at its pool's join.
  builder.setup([second_start_through](const ApplicationHandle& app) -> Result<void> {
    asio::post(app.blocking_executor(), [app, second_start_through] {
      app.exit(0);
      second_start_through.wait();
    });
    return {};
  });
  FrameworkContext context;
  context.identifier = name;
  auto platform = std::make_shared<QtPlatform>(argc, argv);
  const std::weak_ptr<QtPlatform> first_platform = platform;
  auto built = std::move(builder).build(context, std::move(platform));
  ASSERT_TRUE(built) << built.error();
  std::optional<Application> app(std::move(*built));
  ASSERT_EQ(entries_in(runtime), 2u) << "the first start holds no lock or does not listen";

  std::optional<Result<InstanceRole>> second_role;
  bool ran_after_the_first = false;
  // A thread of Qt's own, as the second program's main thread would be.
  std::unique_ptr<QThread> second_start(QThread::create([&] {
    loop_ended.get_future().wait();
    InstanceSocket second([](InstanceStart) {}, [](std::function<void()>) {});
    second_start_begun.set_value();
    second_role = second.acquire(name, {second_args, ""});
    ran_after_the_first = first_platform.expired();
  }));
  second_start->start();
  EXPECT_EQ(app->run(), 0);
  loop_ended.set_value();
  app.reset();
  second_start->wait();

  ASSERT_TRUE(second_role.has_value());
  ASSERT_TRUE(*second_role) << second_role->error();
  EXPECT_EQ(**second_role, InstanceRole::first);
  EXPECT_TRUE(ran_after_the_first) << "the second start ran while the first still held the lock";
  std::lock_guard lock(mutex);
  EXPECT_TRUE(handed_over.empty());
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace qor::fw::qt
