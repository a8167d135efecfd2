// The application's end with work of every kind in flight: each waiting call is answered, every
// child and socket is released, and the application itself is freed, whatever its tasks held.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/core/app/app_core.hpp"
#include "framework/core/app/application.hpp"
#include "framework/core/async/child_process.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using namespace std::chrono_literals;
using qor::testing::allow_all_context;
using tcp = asio::ip::tcp;

// What the test sees of the end, in the order it happened.
struct Ending {
  std::mutex mutex;
  std::vector<std::string> steps;
  void note(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  bool saw(const std::string& step) {
    std::lock_guard lock(mutex);
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  }
  std::size_t index_of(const std::string& step) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
  }
};

class EndingPlatform : public testing::FakePlatform {
 public:
  explicit EndingPlatform(std::shared_ptr<Ending> ending) : ending_(std::move(ending)) {}
  ~EndingPlatform() override { ending_->note("platform released"); }

 private:
  std::shared_ptr<Ending> ending_;
};

// Managed state with a child process, a call parked until an answer that never comes, and a
// destructor that asks for the application through a weak handle.
struct WorkState {
  std::shared_ptr<Ending> ending;
  WeakApplicationHandle app{{}};
  std::unique_ptr<ChildProcess> child;
  std::optional<CommandResolver> parked;
  ~WorkState() {
    if (const auto running = app.lock()) {
      (void)running->emit_app_event("state-released", nullptr);
    }
    ending->note("state released");
  }
};

// Notes when the task frame that holds it is destroyed.
struct FrameMark {
  std::shared_ptr<Ending> ending;
  ~FrameMark() {
    if (ending) ending->note("frame released");
  }
};

PluginDefinition work_plugin(std::shared_ptr<Ending> ending) {
  return *new_plugin_builder("work")
              .command_handler([ending](CommandCall& call) {
                if (call.command == "park") {
                  call.app.required_state<WorkState>()->parked = call.resolver;
                  return true;
                }
                if (call.command == "sleep") {
                  spawn_command_future(std::move(call),
                                       [](CommandCall) -> asio::awaitable<CommandOutcome> {
                                         co_await sleep_for(1h);
                                         co_return nullptr;
                                       });
                  return true;
                }
                if (call.command == "read") {
                  // A reader suspended on a socket whose peer never writes, holding the
                  // application strongly, as a task may.
                  const auto port = call.args.at("port").get<std::uint16_t>();
                  spawn_command_future(
                      std::move(call),
                      [port, ending](CommandCall call) -> asio::awaitable<CommandOutcome> {
                        FrameMark mark{ending};
                        tcp::socket socket(co_await asio::this_coro::executor);
                        co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                                      asio::use_awaitable);
                        char byte;
                        co_await asio::async_read(socket, asio::buffer(&byte, 1),
                                                  asio::use_awaitable);
                        co_return call.args;
                      });
                  return true;
                }
                if (call.command == "block") {
                  spawn_blocking_command(std::move(call), [](CommandCall& call) -> CommandOutcome {
                    std::this_thread::sleep_for(300ms);
                    return call.args;
                  });
                  return true;
                }
                if (call.command == "blocking_then_wait") {
                  // A task of the I/O pool waiting for blocking work that never gets a thread.
                  spawn_command_future(std::move(call),
                                       [](CommandCall call) -> asio::awaitable<CommandOutcome> {
                                         const auto blocking = call.app.blocking_executor();
                                         auto work = run_blocking(blocking, [] {
                                           std::this_thread::sleep_for(300ms);
                                           return CommandOutcome(nullptr);
                                         });
                                         CommandOutcome outcome = co_await std::move(work);
                                         co_return outcome;
                                       });
                  return true;
                }
                return false;
              })
              .build();
}

struct Answers {
  std::mutex mutex;
  std::vector<CommandOutcome> outcomes;
  CommandResolver resolver() {
    return CommandResolver([this](CommandOutcome outcome) {
      std::lock_guard lock(mutex);
      outcomes.push_back(std::move(outcome));
    });
  }
  std::vector<CommandOutcome> all() {
    std::lock_guard lock(mutex);
    return outcomes;
  }
};

bool process_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Shutdown, EndsLiveWorkOfEveryKindInOrderAndAnswersEveryWaitingCall) {
  auto ending = std::make_shared<Ending>();
  Answers answers;
  asio::io_context peer_io;
  tcp::acceptor acceptor(peer_io, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();

  std::weak_ptr<AppCore> weak_core;
  pid_t child_pid = 0;
  tcp::socket peer(peer_io);
  {
    ApplicationBuilder builder(core_group_plugins());
    builder.plugin(work_plugin(ending));
    auto platform = std::make_shared<EndingPlatform>(ending);
    std::weak_ptr<EndingPlatform> weak_platform = platform;
    auto built = std::move(builder).build(allow_all_context(), std::move(platform));
    ASSERT_TRUE(built) << built.error();
    std::optional<Application> app(std::move(*built));
    const auto handle = app->handle();
    weak_core = handle.core();

    auto state = std::make_shared<WorkState>();
    state->ending = ending;
    state->app = handle.weak();
    auto child = ChildProcess::spawn(ChildSpec{"sleep", {"600"}}, handle.executor());
    ASSERT_TRUE(child) << child.error();
    child_pid = (*child)->pid();
    state->child = std::move(*child);
    handle.manage_shared_state(state);
    state.reset();

    const auto call = [&](const std::string& command, JsonValue args = JsonValue::object()) {
      dispatch_command(handle, "main", CallerOrigin::local_page(), "plugin:work|" + command,
                       std::move(args), answers.resolver());
    };
    call("park");
    call("sleep");
    call("read", {{"port", port}});
    acceptor.accept(peer);
    // More blocking work than the blocking pool has threads: some of it only queued.
    for (int i = 0; i < 6; ++i) call("block", {{"n", i}});
    for (int i = 0; i < 6; ++i) call("blocking_then_wait");
    std::this_thread::sleep_for(50ms);

    app.reset();
    // Everything has ended by the time the application is gone, in order.
    EXPECT_TRUE(ending->saw("state released"));
    EXPECT_TRUE(ending->saw("frame released"));
    EXPECT_TRUE(ending->saw("platform released"));
    EXPECT_LT(ending->index_of("state released"), ending->index_of("platform released"));
    EXPECT_LT(ending->index_of("frame released"), ending->index_of("platform released"));
    EXPECT_TRUE(weak_platform.expired());

    // A call that comes after the end is refused, not started.
    Answers late;
    dispatch_command(handle, "main", CallerOrigin::local_page(), "plugin:work|sleep",
                     JsonValue::object(), late.resolver());
    ASSERT_EQ(late.all().size(), 1u);
    EXPECT_EQ(late.all()[0].error(), kClosingError);
  }
  // Nothing the tasks held keeps the application: the last handle was the test's.
  EXPECT_TRUE(weak_core.expired());

  // 1 parked + 1 sleeping + 1 reading + 6 blocking + 6 waiting on blocking work.
  const auto outcomes = answers.all();
  EXPECT_EQ(outcomes.size(), 15u);
  std::size_t finished = 0;
  for (const auto& outcome : outcomes) finished += outcome.has_value() ? 1 : 0;
  // Only blocking work already running may finish; nothing else is answered as success.
  EXPECT_LE(finished, 4u);

  // The socket's peer sees the end of the stream, and the child is gone.
  char byte;
  boost::system::error_code error;
  const auto n = peer.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_TRUE(process_gone(child_pid));
}

// Once the end has begun, a weak handle gives nothing: a late callback neither runs against
// states being released nor posts into pools that have stopped.
TEST(Shutdown, WeakHandlesStopLockingOnceTheEndHasBegun) {
  auto built = ApplicationBuilder(core_group_plugins())
                   .build(allow_all_context(), std::make_shared<testing::FakePlatform>());
  ASSERT_TRUE(built) << built.error();
  std::optional<Application> app(std::move(*built));
  const AppCore* core = app->handle().core().get();
  const auto weak = app->handle().weak();
  ASSERT_TRUE(weak.lock());

  // Blocking work holds the end at the join of its pool, after the first step has run.
  std::promise<bool> locked_while_ending;
  asio::post(app->handle().blocking_executor(), [core, weak, &locked_while_ending] {
    while (!core->closing()) std::this_thread::sleep_for(1ms);
    locked_while_ending.set_value(weak.lock().has_value());
  });
  auto answer = locked_while_ending.get_future();
  app.reset();
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace qor::fw
