/*
 * Checks the plugin as an app sees it: the state it sets up, the arguments it accepts, the names
 * it answers to and the status it reports. Most tests send commands through an app built on the
 * work folder, and one calls the handler directly to see that it leaves foreign names alone. For
 * the status, environment variables shape the output of the driver, whoami and hostname, and the
 * log shows whether any program was run at all.
 */
#include "src/computer/computer_plugin.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "driver_fixture.hpp"
#include "src/computer/computer_state.hpp"

namespace qor::computer {
namespace {

using qor::testing::describe;

class Plugin : public testing::DriverFixture {
 protected:
  testing::ComputerApp app_{work_.path().string()};
};

TEST_F(Plugin, SetupManagesAnEmptySessionTable) {
  const auto state = app_.handle.state<ComputerState>();
  ASSERT_TRUE(state);
  auto guard = (*state)->sessions_lock.try_lock();
  // Getting the lock also shows that setup does not keep holding it.
  ASSERT_TRUE(guard);
  EXPECT_TRUE((*state)->sessions.empty());
}

// A missing argument and one of the wrong type are refused alike, and nothing is converted: "true"
// and 1 are not booleans, "5" is not a number. timeoutMs may be left out, but -1, 1.5 and 1e300
// are refused when given. Arguments that are not an object at all are reported under the command's
// first parameter.
TEST_F(Plugin, RefusesBadArgumentsBeforeTheBodyRuns) {
  const struct {
    const char* command;
    fw::JsonValue args;
    const char* key;  // the argument the error names
  } cases[] = {
      {"computer_allow", {{"workspace", "a"}, {"on", "true"}}, "on"},
      {"computer_allow", fw::JsonValue::object(), "workspace"},
      {"computer_call", {{"session", "s"}, {"tool", "click"}}, "args"},
      {"computer_call",
       {{"session", "s"}, {"tool", "click"}, {"args", nullptr}, {"timeoutMs", -1}},
       "timeoutMs"},
      {"computer_call",
       {{"session", "s"}, {"tool", "click"}, {"args", nullptr}, {"timeoutMs", 1.5}},
       "timeoutMs"},
      {"computer_call",
       {{"session", "s"}, {"tool", "click"}, {"args", nullptr}, {"timeoutMs", "5"}},
       "timeoutMs"},
      {"computer_call", {{"tool", "click"}, {"args", nullptr}}, "session"},
      {"computer_call", {{"session", 1}, {"tool", "click"}, {"args", nullptr}}, "session"},
      {"computer_call", {{"session", "s"}, {"tool", nullptr}, {"args", nullptr}}, "tool"},
      {"computer_call", {{"session", "s"}, {"tool", {"click"}}, {"args", nullptr}}, "tool"},
      {"computer_call",
       {{"session", "s"}, {"tool", "click"}, {"args", nullptr}, {"timeoutMs", {{"ms", 1}}}},
       "timeoutMs"},
      {"computer_call",
       {{"session", "s"}, {"tool", "click"}, {"args", nullptr}, {"timeoutMs", 1e300}},
       "timeoutMs"},
      {"computer_call", nullptr, "session"},
      {"computer_call", fw::JsonValue::array({"s", "click", nullptr}), "session"},
      {"computer_allow", {{"workspace", nullptr}, {"on", true}}, "workspace"},
      {"computer_allow", {{"workspace", {{"w", 1}}}, {"on", true}}, "workspace"},
      {"computer_allow", {{"workspace", "a"}, {"on", 1}}, "on"},
      {"computer_allow", {{"workspace", "a"}, {"on", nullptr}}, "on"},
      {"computer_allow", "workspace", "workspace"},
  };
  for (const auto& c : cases) {
    const auto answer = app_.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.args;
    // The error must name both the argument, in backquotes, and the command.
    EXPECT_NE(answer.error().find(std::string("`") + c.key + "`"), std::string::npos)
        << answer.error();
    EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
  }
  // Neither the settings folder nor a program run may exist, which shows that each refusal came
  // before any work.
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "com.example.test"));
  EXPECT_TRUE(log().empty());
}

// Names must match exactly, so a capital letter or a trailing space is enough to miss. The handler
// then returns false and leaves the resolver unanswered, so the call can still be answered
// elsewhere.
TEST_F(Plugin, LeavesOtherNamesUnhandled) {
  for (const char* name : {"Computer_stop", "computer_stop ", "computer_other"}) {
    bool answered = false;
    fw::CommandCall call;
    call.command = name;
    call.app = app_.handle;
    call.resolver = fw::CommandResolver([&](fw::CommandOutcome) { answered = true; });
    EXPECT_FALSE(computer_invoke_handler(call)) << name;
    EXPECT_FALSE(call.resolver.answered()) << name;
    EXPECT_FALSE(answered) << name;
  }
  // A position of 0 means that the text begins this way: the app itself answers a name that nobody
  // took.
  EXPECT_EQ(describe(app_.call("computer_other")).find("error Command"), 0u);
}

TEST_F(Plugin, CommandsThatTakeTheStateReportItMissing) {
  // With false the app is built without the managed state.
  testing::ComputerApp bare(work_.path().string(), false);
  for (const char* command : {"computer_stop", "computer_allow_admin"}) {
    EXPECT_EQ(describe(bare.call(command)).substr(0, 6), "error ") << command;
  }
  const auto answer =
      bare.call("computer_call", {{"session", "s"}, {"tool", "click"}, {"args", nullptr}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), fw::missing_state_error(typeid(ComputerState).name()));
}

// Without a driver, elevation and permissions are null rather than false, because there is nothing
// to ask. The stored workspaces and the device name are still reported.
TEST_F(Plugin, StatusWithoutADriver) {
  env_.set("PATH", work_.path().string());
  env_.set("COMPUTERNAME", "DESK");
  work_.write("com.example.test/computer-use.json", R"({"allowed_workspaces":["w1","w2"]})");
  EXPECT_EQ(
      describe(app_.call("computer_status")),
      R"(ok {"allowed_workspaces":["w1","w2"],"available":true,"device_name":"DESK","elevation":null,)"
      R"("installed":false,"permissions":null,"pinned":"0.30.4","platform":"windows","version":""})");
  // COMPUTERNAME was set, so not even hostname had to be run.
  EXPECT_TRUE(log().empty());
}

// The version is the output with the driver's name removed wherever it occurs and then trimmed, so
// " x cua-driver cua-driver y " gives "x y"; a failed run gives an empty one. "possible" needs a
// successful whoami run that lists the group ending in 544. "ready" needs that as well as a
// successful autostart run that says "registered", and "not registered" must not pass for it.
TEST_F(Plugin, StatusWithADriver) {
  const struct {
    const char* version_out;
    const char* version_exit;
    const char* autostart_out;
    const char* autostart_exit;
    const char* groups_out;
    const char* groups_exit;
    std::string version;
    bool possible;
    bool ready;
  } cases[] = {
      {"cua-driver 0.30.4\n", "0", "  registered\n", "0", "S-1-5-32-544\n", "0", "0.30.4", true,
       true},
      {"cua-driver 0.30.4\n", "1", "registered", "1", "S-1-5-32-544", "0", "", true, false},
      {" x cua-driver cua-driver y ", "0", "not registered", "0", "S-1-5-32-545", "0", "x y", false,
       false},
      {"", "0", "registered", "0", "S-1-5-32-544", "1", "", false, false},
  };
  // Each case sets all of these variables again, so nothing carries over from the case before.
  for (const auto& c : cases) {
    env_.set("FAKE_VERSION_OUT", c.version_out);
    env_.set("FAKE_VERSION_EXIT", c.version_exit);
    env_.set("FAKE_AUTOSTART_STATUS_OUT", c.autostart_out);
    env_.set("FAKE_AUTOSTART_STATUS_EXIT", c.autostart_exit);
    env_.set("FAKE_WHOAMI_OUT", c.groups_out);
    env_.set("FAKE_WHOAMI_EXIT", c.groups_exit);
    env_.set("FAKE_HOSTNAME_OUT", "host-1\n");
    const auto answer = app_.call("computer_status");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["installed"], true);
    EXPECT_EQ((*answer)["version"], c.version) << c.version_out;
    EXPECT_EQ((*answer)["elevation"], (fw::JsonValue{{"possible", c.possible}, {"ready", c.ready}}))
        << c.autostart_out << c.groups_out;
    EXPECT_EQ((*answer)["permissions"],
              (fw::JsonValue{{"accessibility", true}, {"screen_recording", true}}));
    EXPECT_EQ((*answer)["device_name"], "host-1");
    EXPECT_EQ((*answer)["allowed_workspaces"], fw::JsonValue::array());
  }
  EXPECT_EQ(runs("whoami").back(), std::vector<std::string>{"/groups"});
}

}  // namespace
}  // namespace qor::computer
