#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core_group_fixture.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;

using std::chrono::milliseconds;
using std::chrono::seconds;

// A process plugin on a clock the test moves; `uptime` is how long ago the program started.
struct ProcessApp : CoreGroupApp {
  explicit ProcessApp(seconds uptime = kRestartQuietPeriod) {
    (void)handle().add_plugin(process_plugin([this] { return now(); }));
    elapsed = uptime;
  }
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point{} + milliseconds(elapsed.load());
  }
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
  EXPECT_EQ(app.platform->exit_code(), std::nullopt);
}

TEST(ProcessPlugin, RestartIsRefusedSoonAfterStartUp) {
  struct Case {
    milliseconds uptime;
    bool restarts;
  };
  const Case cases[] = {
      {milliseconds(0), false},    {milliseconds(2400), false}, {milliseconds(9999), false},
      {milliseconds(10000), true}, {milliseconds(60000), true},
  };
  for (const auto& c : cases) {
    ProcessApp app(seconds(0));
    app.elapsed = c.uptime;
    const auto answer = describe(app.call("plugin:process|restart"));
    if (c.restarts) {
      EXPECT_EQ(answer, "ok null") << c.uptime.count();
      EXPECT_EQ(app.platform->restarts(), 1) << c.uptime.count();
    } else {
      EXPECT_EQ(answer,
                "error restart refused: the program started less than 10 seconds ago; ask again "
                "later")
          << c.uptime.count();
      EXPECT_EQ(app.platform->restarts(), 0) << c.uptime.count();
      EXPECT_EQ(app.platform->exit_code(), std::nullopt) << c.uptime.count();
    }
  }
}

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
    ProcessApp app;
    EXPECT_EQ(describe(app.call("plugin:process|exit", c.args)), c.answer) << c.args.dump();
    EXPECT_EQ(app.platform->exit_code(), c.code) << c.args.dump();
  }
}

}  // namespace
}  // namespace qor::fw
