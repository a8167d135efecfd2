/*
 * Drives the restart and exit commands of the process plugin against a fake platform that records
 * restarts, their generations and the exit code. The plugin reads a clock that stands still at a
 * chosen uptime, while the hold before an early restart passes in real time. Tests of a held
 * restart therefore set the uptime just short of the allowed moment and wait on a future for the
 * answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "core_group_fixture.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/restart_schedule.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;

using std::chrono::milliseconds;
using std::chrono::seconds;

// A process plugin on a clock the test moves; `uptime` is how long ago the program started.
struct ProcessApp : CoreGroupApp {
  // The order matters: the plugin is added while elapsed is still zero, so a start time read then
  // is zero and later readings give the uptime. The default uptime is long enough that a restart
  // is not held.
  explicit ProcessApp(milliseconds uptime = kRestartQuietPeriod) {
    (void)handle().add_plugin(process_plugin([this] { return now(); }));
    elapsed = uptime;
  }
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point{} + milliseconds(elapsed.load());
  }
  // Atomic because the plugin may read the clock from another thread than the test's.
  std::atomic<milliseconds> elapsed{milliseconds(0)};
};

TEST(ProcessPlugin, RestartHandsOverToTheNewProcessAndEndsWithZero) {
  ProcessApp app;
  EXPECT_EQ(describe(app.call("plugin:process|restart")), "ok null");
  EXPECT_EQ(app.platform->restarts(), 1);
  EXPECT_EQ(app.platform->exit_code(), 0);
}

TEST(ProcessPlugin, AFailedRestartIsAnErrorAndNothingEnds) {
  ProcessApp app;
  app.platform->fail_restart = "could not start /opt/qor/qor";
  EXPECT_EQ(describe(app.call("plugin:process|restart")), "error could not start /opt/qor/qor");
  // No exit code means that no exit was asked for: the old process must live on when the new one
  // could not start.
  EXPECT_EQ(app.platform->exit_code(), std::nullopt);
}

// The wait is the hold less the uptime: generation 0 holds 10 s, so 9950 ms leaves 50 ms. At 25 s
// generation 1 is past its 20 s hold and goes at once, but still counts on to 2. At 700 s the
// process has outlived the ten quiet minutes, so generation 3 goes back to 0.
TEST(ProcessPlugin, AnEarlyRestartWaitsForItsMomentThenRestarts) {
  struct Case {
    std::uint32_t generation;
    milliseconds uptime;
    milliseconds wait;  // until the restart's moment
    std::uint32_t next_generation;
  };
  // Moments: 10 s after a start by the user, 20 s after the next start, 40 s after the one after.
  const Case cases[] = {
      {0, milliseconds(9950), milliseconds(50), 1},  {1, milliseconds(19900), milliseconds(100), 2},
      {2, milliseconds(39950), milliseconds(50), 3}, {0, milliseconds(10000), milliseconds(0), 1},
      {1, milliseconds(25000), milliseconds(0), 2},  {3, milliseconds(700000), milliseconds(0), 0},
  };
  for (const auto& c : cases) {
    ProcessApp app(c.uptime);
    app.platform->started_generation = c.generation;
    // A promise cannot be copied, so the callback shares ownership of it, which also keeps it
    // alive until a late answer.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto answered = answer->get_future();
    const auto asked = std::chrono::steady_clock::now();
    dispatch_command(app.handle(), "main", CallerOrigin::local_page(), "plugin:process|restart",
                     JsonValue::object(), CommandResolver([answer](CommandOutcome outcome) {
                       answer->set_value(std::move(outcome));
                     }));
    // Checked straight after the dispatch: a restart with no wait has already happened, a held one
    // has not.
    EXPECT_EQ(app.platform->restarts(), c.wait.count() == 0 ? 1 : 0) << c.uptime.count();
    ASSERT_EQ(answered.wait_for(seconds(30)), std::future_status::ready) << c.uptime.count();
    EXPECT_EQ(describe(answered.get()), "ok null") << c.uptime.count();
    // Only a lower bound, since a loaded machine may answer later but a hold must not end early.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, c.wait) << c.uptime.count();
    EXPECT_EQ(app.platform->restart_generations(), std::vector<std::uint32_t>{c.next_generation})
        << c.uptime.count();
    EXPECT_EQ(app.platform->exit_code(), 0) << c.uptime.count();
  }
}

// The hold still has 10 ms to run, so the failure comes after the wait and must still reach the
// caller as an error.
TEST(ProcessPlugin, AHeldRestartThatFailsIsAnError) {
  ProcessApp app(milliseconds(9990));
  app.platform->fail_restart = "could not start /opt/qor/qor";
  EXPECT_EQ(describe(app.call("plugin:process|restart")), "error could not start /opt/qor/qor");
  EXPECT_EQ(app.platform->exit_code(), std::nullopt);
}

// Asks while a restart is held join it: each is answered at once and nothing of it is kept, and the
// program restarts once. After a failed restart the next ask tries again.
TEST(ProcessPlugin, AsksDuringAHeldRestartJoinIt) {
  struct Case {
    std::optional<std::string> failure;
    std::string held_answer;
  };
  const Case cases[] = {
      {std::nullopt, "ok null"},
      {"could not start /opt/qor/qor", "error could not start /opt/qor/qor"},
  };
  for (const auto& c : cases) {
    // Two seconds before the moment: far longer than the asks take, even under a sanitizer.
    ProcessApp app(milliseconds(8000));
    app.platform->fail_restart = c.failure;
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto held = answer->get_future();
    dispatch_command(app.handle(), "main", CallerOrigin::local_page(), "plugin:process|restart",
                     JsonValue::object(), CommandResolver([answer](CommandOutcome outcome) {
                       answer->set_value(std::move(outcome));
                     }));
    for (int ask = 0; ask < 1000; ++ask) {
      // The joining asks get "ok null" even where the held restart later fails; that error goes to
      // the first caller alone.
      ASSERT_EQ(describe(app.call("plugin:process|restart")), "ok null") << ask;
    }
    // A zero wait only looks: the first ask must still be open after the thousand others.
    EXPECT_EQ(held.wait_for(milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(app.platform->restarts(), 0);
    ASSERT_EQ(held.wait_for(seconds(30)), std::future_status::ready);
    EXPECT_EQ(describe(held.get()), c.held_answer);
    EXPECT_EQ(app.platform->restarts(), c.failure ? 0 : 1);
    // The moment has come: an ask after a failed restart restarts at once.
    if (c.failure) {
      app.platform->fail_restart.reset();
      EXPECT_EQ(describe(app.call("plugin:process|restart")), "ok null");
      EXPECT_EQ(app.platform->restarts(), 1);
    }
  }
}

// A missing code and a null one both mean 0. A fraction is refused as a wrong type instead of
// being cut to 1, and whole numbers beyond 32 bits get a range error instead of wrapping.
TEST(ProcessPlugin, ExitTakesAnI32Code) {
  struct Case {
    JsonValue args;
    std::string answer;
    std::optional<int> code;
  };
  const Case cases[] = {
      {JsonValue::object(), "ok null", 0},
      {{{"code", nullptr}}, "ok null", 0},
      {{{"code", 3}}, "ok null", 3},
      {{{"code", -1}}, "ok null", -1},
      {{{"code", "1"}},
       "error invalid args `code` for command `exit`: invalid type: expected i32, got string",
       std::nullopt},
      {{{"code", 1.5}},
       "error invalid args `code` for command `exit`: invalid type: expected i32, got number",
       std::nullopt},
      {{{"code", 1099511627776}},
       "error invalid args `code` for command `exit`: number 1099511627776 out of range for i32",
       std::nullopt},
      {{{"code", -3000000000LL}},
       "error invalid args `code` for command `exit`: number -3000000000 out of range for i32",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh app for each case, so that an exit code recorded by an earlier one cannot hide a
    // refusal that ended the program.
    ProcessApp app;
    EXPECT_EQ(describe(app.call("plugin:process|exit", c.args)), c.answer) << c.args.dump();
    EXPECT_EQ(app.platform->exit_code(), c.code) << c.args.dump();
  }
}

}  // namespace
}  // namespace qor::fw
