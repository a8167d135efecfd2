/*
 * Tests the rules for time limits, tool names and replies, then runs whole tool calls against a
 * fake driver. The fixture sends commands through an app handle and looks at both ends: the
 * sessions map, read under its lock, and the driver's record of its starts and received lines.
 * Cases steer the driver through the call's arguments or through environment variables. Together
 * they pin down a session's life: started on first use, reused by name, kept after an error reply,
 * and dropped after a transport failure, idleness or a stop.
 */
#include "src/computer/tool_call.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "app_fixture.hpp"
#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;
using qor::testing::describe;
using testing::eventually;

// Compared as exact text, so spacing and the sorted key order count too.
constexpr std::string_view kInitializeLine =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"qor-desktop","version":"0.1.0"},"protocolVersion":"2025-06-18"}})";
// A notification has no id and gets no reply, so the first tool call after it is request 2.
constexpr std::string_view kInitializedLine =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A missing value gives 60 s and the rest is clamped to 1000..115000 ms: 0 becomes 1000, 1001
// stays, 115001 becomes 115000. The largest uint64 has to be clamped before it becomes a signed
// millisecond count, or it would turn negative.
TEST(ToolRules, BoundsTheTimeLimit) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::optional<std::uint64_t> timeout;
    std::chrono::milliseconds limit;
  } cases[] = {{std::nullopt, 60000ms}, {0, 1000ms},        {1, 1000ms},
               {1000, 1000ms},          {1001, 1001ms},     {114999, 114999ms},
               {115000, 115000ms},      {115001, 115000ms}, {kMax, 115000ms}};
  for (const auto& c : cases)
    EXPECT_EQ(tool_time_limit(c.timeout), c.limit) << c.timeout.value_or(0);
}

TEST(ToolRules, AcceptsOnlyTheListedToolsExactly) {
  // A fixed count, so adding or removing a tool also needs a change here.
  EXPECT_EQ(ALLOWED_TOOLS.size(), 35u);
  for (const auto tool : ALLOWED_TOOLS) EXPECT_TRUE(is_allowed_tool(tool)) << tool;
  for (const auto tool : {"Click", "click ", "", "list_apps\n", "shell"}) {
    EXPECT_FALSE(is_allowed_tool(tool)) << tool;
  }
}

// The presence of an error member decides, even when it is null or a result stands beside it. Its
// message is used only if it is a string; otherwise the general text is given. A reply with
// neither member counts as a null result.
TEST(ToolRules, ReadsTheReply) {
  const struct {
    fw::JsonValue reply;
    std::string answer;
  } cases[] = {
      {{{"result", {{"ok", true}}}}, R"(ok {"ok":true})"},
      {{{"id", 2}}, "ok null"},
      {{{"error", {{"message", "boom"}}}, {"result", 1}}, "error boom"},
      {{{"error", nullptr}}, "error Cua Driver error"},
      {{{"error", {{"message", 5}}}}, "error Cua Driver error"},
      {{{"error", "text"}}, "error Cua Driver error"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(tool_reply_answer(c.reply)), c.answer) << c.reply;
}

class ToolCalls : public testing::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    service_up();
  }
  // Ends sessions a test left open while the app still exists.
  void TearDown() override { (void)app_.call("computer_stop"); }

  fw::CommandOutcome call(const std::string& session, fw::JsonValue args,
                          fw::JsonValue timeout = nullptr, const std::string& tool = "click") {
    fw::JsonValue call_args = {{"session", session}, {"tool", tool}, {"args", std::move(args)}};
    // A null timeout leaves the field out instead of sending null.
    if (!timeout.is_null()) call_args["timeoutMs"] = std::move(timeout);
    return app_.call("computer_call", std::move(call_args));
  }
  std::size_t mcp_starts() {
    std::size_t starts = 0;
    // The driver is also run for other purposes, such as "status", so only runs whose first
    // argument is "mcp" count as session starts.
    for (const auto& run : runs()) starts += !run.empty() && run[0] == "mcp";
    return starts;
  }
  std::shared_ptr<ComputerState> state() { return *app_.handle.state<ComputerState>(); }
  std::vector<std::string> session_names() {
    // Calls have returned by the time this is used, so a lock that is still held is reported as a
    // failure instead of waited for.
    auto guard = state()->sessions_lock.try_lock();
    EXPECT_TRUE(guard);
    std::vector<std::string> names;
    for (const auto& [name, session] : state()->sessions) names.push_back(name);
    return names;
  }

  // Built after the base fixture, whose work directory it needs, and destroyed before it.
  testing::ComputerApp app_{work_.path().string()};
};

TEST_F(ToolCalls, StartsGreetsAndReusesOneSessionPerName) {
  const auto first = call("s", {{"x", 1}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["echo"], (fw::JsonValue{{"name", "click"}, {"arguments", {{"x", 1}}}}));
  const auto second = call("s", nullptr);
  ASSERT_TRUE(second) << second.error();
  // The greeting was request 1 and the first call request 2. A fresh session would have answered 2
  // again.
  EXPECT_EQ((*second)["id"], 3);

  // One status check and one start for two calls: the second call went straight to the open
  // session.
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{
                        {"status"}, {"mcp", "--socket", "/run/fake-cua.sock"}}));
  const auto lines = mcp_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kInitializeLine);
  EXPECT_EQ(lines[1], kInitializedLine);
  EXPECT_EQ(
      lines[3],
      R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":null,"name":"click"}})");
  EXPECT_EQ(session_names(), std::vector<std::string>{"s"});
}

// Arguments need not be an object; null, arrays, text, numbers and booleans must come back from
// the echo as they were sent.
TEST_F(ToolCalls, PassesArgumentsOnUnchanged) {
  const fw::JsonValue values[] = {nullptr, fw::JsonValue::array({1, "two"}), "text", 4.5, false};
  for (const auto& value : values) {
    const auto answer = call("s", value);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["echo"]["arguments"], value);
  }
}

TEST_F(ToolCalls, RefusesToolsOffTheListBeforeAnythingElse) {
  // With no driver to be found, the answer shows which check runs first: an unlisted tool gets the
  // refusal, a listed one the missing-driver text. The empty log confirms that no driver ran.
  env_.set("PATH", work_.path().string());  // no driver either
  for (const std::string tool : {"Click", "click ", ""}) {
    const auto answer = call("s", nullptr, nullptr, tool);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "'" + tool + "' is not allowed on this computer");
  }
  EXPECT_EQ(describe(call("s", nullptr)), "error Cua Driver is not installed on this computer");
  EXPECT_TRUE(log().empty());
}

TEST_F(ToolCalls, AnErrorReplyKeepsTheSession) {
  const struct {
    fw::JsonValue args;
    std::string answer;
  } cases[] = {
      {{{"fake", "error"}, {"error", {{"message", "no window"}}}}, "error no window"},
      {{{"fake", "error"}, {"error", nullptr}}, "error Cua Driver error"},
      {{{"fake", "error"}, {"error", {{"message", 1}}}, {"with_result", 2}},
       "error Cua Driver error"},
      {{{"fake", "reply"}, {"reply", {{"jsonrpc", "2.0"}}}}, "ok null"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(call("s", c.args)), c.answer) << c.args;
  // An error reply is still an answer over a working connection, so all four cases share one
  // child.
  EXPECT_EQ(mcp_starts(), 1u);
}

TEST_F(ToolCalls, ARefusedHandshakeInsertsNothing) {
  const struct {
    const char* mode;
    std::string answer;
  } cases[] = {
      {"error", R"(error Cua Driver refused the session: {"code":-1,"message":"no"})"},
      {"error_text", R"(error Cua Driver refused the session: "nope")"},
      {"exit", "error Cua Driver closed the session"},
  };
  for (const auto& c : cases) {
    env_.set("FAKE_DRIVER_INIT", c.mode);
    EXPECT_EQ(describe(call("s", nullptr)), c.answer) << c.mode;
    EXPECT_TRUE(session_names().empty());
  }
  // No failed greeting leaves a session behind, so each of the three modes starts its own child.
  EXPECT_EQ(mcp_starts(), 3u);
}

TEST_F(ToolCalls, ATransportFailureEndsTheSessionAndTheNextCallStartsAfresh) {
  const struct {
    fw::JsonValue args;
    std::string answer;
  } cases[] = {
      {{{"fake", "hang"}}, "error Cua Driver did not answer in time"},
      {{{"fake", "exit"}}, "error Cua Driver closed the session"},
  };
  std::size_t starts = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(call("s", nullptr));
    ++starts;
    const auto started = std::chrono::steady_clock::now();
    // A limit of 0 is raised to 1000 ms, which keeps the hanging case short.
    EXPECT_EQ(describe(call("s", c.args, 0)), c.answer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(session_names().empty());
  }
  ASSERT_TRUE(call("s", nullptr));
  // The failing call reuses the session opened just before it, so each round adds one start: two
  // rounds and this last call make three.
  EXPECT_EQ(mcp_starts(), starts + 1);
  std::size_t greetings = 0;
  for (const auto& line : mcp_lines()) greetings += line == kInitializeLine;
  EXPECT_EQ(greetings, starts + 1);  // each new child is greeted with request 1
}

// A driver that answers past the depth limit, sends a line that never ends or stops reading: each
// call ends by its limit with the usual texts, the session is ended and the next call starts anew.
TEST_F(ToolCalls, AHostileDriverEndsEachCallByItsLimit) {
  // 8 MiB is far more than a pipe holds, so sending it stalls once the driver stops reading, and
  // the time limit has to cover the write as well as the wait for a reply.
  const std::string large(8u << 20, 'a');
  const struct {
    const char* name;
    fw::JsonValue before;  // args of a call that succeeds first
    fw::JsonValue args;
    std::uint64_t timeout_ms;
    std::string answer;
    // Separates the two ways to end: the cases that time out must use their full second, while the
    // endless line has a 60 s limit yet must fail within 30 s, so something other than the clock
    // ends it.
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"50,000-deep reply",
       nullptr,
       {{"fake", "deep"}},
       1000,
       "error Cua Driver did not answer in time",
       1000ms},
      {"endless line",
       nullptr,
       {{"fake", "endless"}},
       60000,
       "error Cua Driver closed the session",
       0ms},
      {"stops reading",
       {{"fake", "stop_reading"}},
       {{"data", large}},
       1000,
       "error Cua Driver did not answer in time",
       1000ms},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("s", c.before)) << c.name;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(describe(call("s", c.args, c.timeout_ms)), c.answer) << c.name;
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, 30s) << c.name;
    EXPECT_TRUE(session_names().empty()) << c.name;
  }
  const auto after = call("s", {{"x", 1}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["echo"]["arguments"], (fw::JsonValue{{"x", 1}}));
  // Each case starts one child, shared by its first and its failing call, and the closing call
  // starts the fourth.
  EXPECT_EQ(mcp_starts(), 4u);
}

TEST_F(ToolCalls, AnIdleSessionIsEndedByTheNextCallForAnyName) {
  ASSERT_TRUE(call("old", nullptr));
  // Keeps the session object alive after the map drops it, so that its end can still be observed.
  std::shared_ptr<DriverSession> old;
  {
    auto guard = state()->sessions_lock.try_lock();
    old = state()->sessions.at("old");
  }
  {
    std::lock_guard lock(old->last_used_lock);
    // Moves the last use 20 minutes back instead of waiting, under the lock that guards this
    // field.
    old->last_used -= 1200s;
  }
  ASSERT_TRUE(call("new", nullptr));
  EXPECT_EQ(session_names(), std::vector<std::string>{"new"});
  EXPECT_TRUE(eventually([&] { return !session_is_live(*old); }));
}

// Two of the three calls race for the same name. The later one must find the session the earlier
// one made, so two children are started, not three.
TEST_F(ToolCalls, NewSessionsStartOneAtATime) {
  std::vector<std::future<fw::CommandOutcome>> calls;
  for (const char* name : {"a", "a", "b"}) {
    calls.push_back(std::async(std::launch::async, [this, name] { return call(name, nullptr); }));
  }
  // Only the prefix is compared, because the ids in the answers depend on which call came first.
  for (auto& answer : calls) EXPECT_EQ(describe(answer.get()).substr(0, 2), "ok");
  EXPECT_EQ(mcp_starts(), 2u);
  // Each start finishes its greeting before the next child is started.
  std::vector<std::string> order;
  for (const auto& record : log()) {
    if (record.contains("argv") && record["argv"].size() > 1 && record["argv"][1] == "mcp")
      order.push_back("start");
    if (record.contains("mcp") && record["mcp"] == kInitializedLine) order.push_back("greeted");
  }
  // Overlapping starts would show up as two "start" entries in a row.
  EXPECT_EQ(order, (std::vector<std::string>{"start", "greeted", "start", "greeted"}));
}

TEST_F(ToolCalls, AServiceThatNeverRunsAnswersTheNotRunningText) {
  std::filesystem::remove(work_.path() / "service");
  env_.set("FAKE_DRIVER_SERVICE_NEVER", "1");
  EXPECT_EQ(describe(call("s", nullptr)),
            "error Cua Driver's background service is not running \xE2\x80\x94 reinstall it from "
            "Settings");
  // The call gives up before it starts a session child.
  EXPECT_EQ(mcp_starts(), 0u);
}

TEST_F(ToolCalls, StopEndsEverySession) {
  ASSERT_TRUE(call("a", nullptr));
  ASSERT_TRUE(call("b", nullptr));
  // Copies the pointers first, since stopping empties the map and the sessions themselves must
  // then be seen to end.
  std::vector<std::shared_ptr<DriverSession>> sessions;
  {
    auto guard = state()->sessions_lock.try_lock();
    for (const auto& [name, session] : state()->sessions) sessions.push_back(session);
  }
  EXPECT_EQ(describe(app_.call("computer_stop", {{"extra", 1}})), "ok null");
  EXPECT_TRUE(session_names().empty());
  for (const auto& session : sessions) {
    EXPECT_TRUE(eventually([&] { return !session_is_live(*session); }));
  }
}

}  // namespace
}  // namespace qor::computer
