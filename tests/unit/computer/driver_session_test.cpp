/*
 * Checks the line-based JSON channel to a driver child process: how requests are written, how
 * replies find their request, and how a session ends. SetUp opens one session, and the tests send
 * it requests whose "fake" parameter tells the child how to misbehave. The replies come back
 * through a reader that matches them by id, so several requests may wait at once. The last tests
 * set a session's last use by hand to check liveness and the pruning of a session table.
 */
#include "src/computer/driver_session.hpp"

#include <gtest/gtest.h>

#include <future>

#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run_task;

class Channel : public testing::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    auto opened = run_task(pool_, open_driver_session(driver(), {"mcp", "--socket", "/run/s"}));
    ASSERT_TRUE(opened) << opened.error();
    session_ = *opened;
  }
  void TearDown() override {
    // SetUp may stop before a session is stored, so there may be nothing to end.
    if (session_) kill_session_child(*session_);
  }
  fw::Result<fw::JsonValue> request(fw::JsonValue params, Clock::duration limit = 20s,
                                    const std::string& method = "test/method") {
    return run_task(pool_, driver_request(session_, method, std::move(params), limit));
  }
  // request blocks its caller, so it runs on a thread of its own. The parameters are captured by
  // value because they must outlive this call.
  std::future<fw::Result<fw::JsonValue>> request_later(fw::JsonValue params,
                                                       Clock::duration limit = 20s) {
    return std::async(std::launch::async, [this, params, limit] { return request(params, limit); });
  }
  // The child may only be asked under its lock. The outer value says that the question worked;
  // only an inner one means that the child has exited.
  bool child_gone() {
    std::lock_guard lock(session_->child_lock);
    auto exited = session_->child->try_wait();
    return exited && exited->has_value();
  }

  std::shared_ptr<DriverSession> session_;
};

// The note carries no id and uses none up, so the request after it gets 2 although its line is the
// third. Keys are sorted inside nested objects too: "arguments" comes before "name".
TEST_F(Channel, WritesOneSortedCompactLinePerRequestWithIdsFromOne) {
  const auto first = request({{"name", "click"}, {"arguments", {{"x", 1}}}}, 20s, "tools/call");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["id"], 1);
  ASSERT_TRUE(
      run_task(pool_, write_driver_line(session_, {{"jsonrpc", "2.0"}, {"method", "note"}}, 20s)));
  const auto second = request(fw::JsonValue::object());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["id"], 2);
  EXPECT_EQ((*second)["result"]["id"], 2);

  const std::vector<std::string> expected = {
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"x":1},"name":"click"}})",
      R"({"jsonrpc":"2.0","method":"note"})",
      R"({"id":2,"jsonrpc":"2.0","method":"test/method","params":{}})"};
  EXPECT_TRUE(eventually([&] { return mcp_lines().size() == 3; }));
  EXPECT_EQ(mcp_lines(), expected);
}

TEST_F(Channel, RoutesRepliesThatComeOutOfOrder) {
  auto slow = request_later({{"fake", "delay"}, {"ms", 1500}, {"which", "slow"}});
  // The slow request must have been written before the fast one is made, or the ids 1 and 2
  // checked below could be swapped.
  ASSERT_TRUE(eventually([&] { return mcp_lines().size() == 1; }));
  const auto fast = request({{"which", "fast"}});
  const auto slow_reply = slow.get();
  ASSERT_TRUE(fast) << fast.error();
  ASSERT_TRUE(slow_reply) << slow_reply.error();
  EXPECT_EQ((*fast)["result"]["echo"]["which"], "fast");
  EXPECT_EQ((*fast)["id"], 2);
  EXPECT_EQ((*slow_reply)["result"]["echo"]["which"], "slow");
  EXPECT_EQ((*slow_reply)["id"], 1);
}

// The id must be written as a plain integer that fits 64 bits: "1" in quotes, 1.0, 1e0, -1 and
// null are all dropped, and so is 18446744073709551616, which is 2^64 and one too large. Lines
// that are not replies are skipped without harm to a good one after them, and a second reply to
// the same id is ignored.
TEST_F(Channel, DeliversOnlyLinesWithAnUnsignedIntegerId) {
  const struct {
    std::vector<std::string> lines;
    std::optional<fw::JsonValue> result;  // none: the request times out
  } cases[] = {
      {{"{\"id\":{id},\"result\":1}\r\n"}, 1},
      {{"garbage\n", "\n", "[1]\n", "{\"result\":0}\n", "{\"id\":{id},\"result\":2}\n"}, 2},
      {{"{\"id\":{id},\"method\":\"x\",\"result\":3}\n"}, 3},
      {{"{\"id\":{id},\"result\":4}\n", "{\"id\":{id},\"result\":5}\n"}, 4},
      {{"{\"id\":\"{id}\",\"result\":6}\n"}, std::nullopt},
      {{"{\"id\":{id}.0,\"result\":7}\n"}, std::nullopt},
      {{"{\"id\":{id}e0,\"result\":8}\n"}, std::nullopt},
      {{"{\"id\":-1,\"result\":9}\n"}, std::nullopt},
      {{"{\"id\":null,\"result\":10}\n"}, std::nullopt},
      {{"{\"id\":18446744073709551616,\"result\":11}\n"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Six of the cases wait out this limit in full, so it is kept short.
    const auto reply = request({{"fake", "lines"}, {"lines", c.lines}}, 700ms);
    if (c.result) {
      ASSERT_TRUE(reply) << c.lines.back() << reply.error();
      EXPECT_EQ((*reply)["result"], *c.result);
    } else {
      ASSERT_FALSE(reply) << c.lines.back();
      EXPECT_EQ(reply.error(), "Cua Driver did not answer in time");
    }
  }
  EXPECT_TRUE(session_is_live(*session_));
}

// When the output ends, what is left in the reader's buffer is handled as a line before the
// waiting requests are closed.
TEST_F(Channel, ALastReplyWithoutNewlineIsStillDelivered) {
  const auto reply = request(
      {{"fake", "lines"}, {"lines", {"{\"id\":{id},\"result\":\"end\"}"}}, {"exit_after", true}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["result"], "end");
}

TEST_F(Channel, AnExitWhileRequestsWaitClosesThemAll) {
  auto waiting = request_later({{"fake", "hang"}});
  // Makes sure the first request is already waiting when the second one ends the child.
  ASSERT_TRUE(eventually([&] { return mcp_lines().size() == 1; }));
  const auto exiting = request({{"fake", "exit"}});
  EXPECT_EQ(exiting, fw::Result<fw::JsonValue>(fw::fail("Cua Driver closed the session")));
  EXPECT_EQ(waiting.get(), fw::Result<fw::JsonValue>(fw::fail("Cua Driver closed the session")));
  EXPECT_TRUE(eventually([&] { return child_gone(); }));
  EXPECT_FALSE(session_is_live(*session_));
}

TEST_F(Channel, ALineThatIsNotUtf8EndsTheReader) {
  const auto broken = request({{"fake", "bad_utf8"}});
  EXPECT_EQ(broken, fw::Result<fw::JsonValue>(fw::fail("Cua Driver closed the session")));
  // Closing reaches only the requests that wait at that moment. The child still takes input, so
  // this later request is written, but nobody reads its reply and it runs into its limit.
  const auto later = request(fw::JsonValue::object(), 500ms);
  EXPECT_EQ(later, fw::Result<fw::JsonValue>(fw::fail("Cua Driver did not answer in time")));
}

// The failed write is reported itself, so the request does not sit out its 60 s waiting for a
// reply that cannot come.
TEST_F(Channel, AWriteToAGoneChildFailsAtOnce) {
  kill_session_child(*session_);
  ASSERT_TRUE(eventually([&] { return child_gone(); }));
  const auto started = Clock::now();
  const auto reply = request(fw::JsonValue::object(), 60s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Broken pipe");
  EXPECT_LT(Clock::now() - started, 30s);
  kill_session_child(*session_);  // already gone: nothing to report
}

// Another request's write is bounded by its own limit, so the wait for it is not counted.
TEST_F(Channel, WaitingForAnotherWriteDoesNotCount) {
  // The lock is held for 3 s against a limit of 2 s. If the limit ran from the call, the request
  // would fail a second before it could write.
  auto held = session_->stdin_lock.try_lock();
  ASSERT_TRUE(held);
  auto reply = request_later({{"fake", "delay"}, {"ms", 300}}, 2s);
  std::this_thread::sleep_for(3s);
  held.reset();
  const auto answer = reply.get();
  EXPECT_TRUE(answer) << answer.error();
}

// The limit is 512 levels for the whole reply: a result of depth 511 makes 512 with the reply
// object and passes, while 512 makes 513 and is dropped.
TEST_F(Channel, RepliesNestedPastTheDepthLimitAreDiscarded) {
  const struct {
    int depth;  // of the result; the reply object adds one level
    bool delivered;
  } cases[] = {{511, true}, {512, false}, {50'000, false}};
  for (const auto& c : cases) {
    const auto started = Clock::now();
    // A delivered reply gets room for a loaded machine; a discarded one must wait out its limit.
    const auto limit = c.delivered ? 10'000ms : 700ms;
    const auto reply = request({{"fake", "deep"}, {"depth", c.depth}}, limit);
    EXPECT_EQ(reply.has_value(), c.delivered) << c.depth;
    if (!c.delivered) {
      EXPECT_EQ(reply.error(), "Cua Driver did not answer in time");
      // A dropped reply does not end the wait early, as a closed session would.
      EXPECT_GE(Clock::now() - started, 700ms);
    }
  }
  // Discarding replies must leave the reader running for the requests that follow.
  const auto after = request({{"which", "after"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["result"]["echo"]["which"], "after");
}

TEST_F(Channel, ADeeplyNestedRefusalOfTheHandshakeEndsByTheLimit) {
  // Must be set before the open below, since a child gets its environment when it starts. The
  // session from SetUp is not affected.
  env_.set("FAKE_DRIVER_INIT", "deep_error");
  auto opened = run_task(pool_, open_driver_session(driver(), {"mcp", "--socket", "/run/s"}));
  ASSERT_TRUE(opened) << opened.error();
  const auto reply =
      run_task(pool_, driver_request(*opened, "initialize", fw::JsonValue::object(), 700ms));
  EXPECT_EQ(reply, fw::Result<fw::JsonValue>(fw::fail("Cua Driver did not answer in time")));
  // TearDown only knows the fixture's own session, so this one is ended here.
  kill_session_child(**opened);
}

// The reader gives up on a line that keeps growing, which ends the request long before its 60 s
// limit.
TEST_F(Channel, AnEndlessLineBreaksTheChannel) {
  const auto started = Clock::now();
  const auto reply = request({{"fake", "endless"}}, 60s);
  EXPECT_EQ(reply, fw::Result<fw::JsonValue>(fw::fail("Cua Driver closed the session")));
  EXPECT_LT(Clock::now() - started, 30s);
  // The reader let go of the pipe: the stand-in's next write breaks and it exits.
  EXPECT_TRUE(eventually([&] { return child_gone(); }));
}

// The limit covers the write as well as the wait for the reply: 8 MiB cannot fit the pipe, so the
// write itself blocks until the second is over.
TEST_F(Channel, AWriteToADriverThatStopsReadingEndsByTheLimit) {
  ASSERT_TRUE(request({{"fake", "stop_reading"}}));
  const std::string large(8u << 20, 'a');  // far more than a pipe holds
  const auto started = Clock::now();
  const auto blocked = request({{"data", large}}, 1s);
  EXPECT_EQ(blocked, fw::Result<fw::JsonValue>(fw::fail("Cua Driver did not answer in time")));
  EXPECT_GE(Clock::now() - started, 1s);
  EXPECT_LT(Clock::now() - started, 10s);
  // Half a line may have gone out: the input is closed so nothing can follow it.
  const auto next = request(fw::JsonValue::object(), 60s);
  // This is the system's text for a closed descriptor, so the request fails at the write and not
  // by its 60 s limit.
  EXPECT_EQ(next, fw::Result<fw::JsonValue>(fw::fail("Bad file descriptor")));
}

// The child runs throughout, so only the idle time decides. The boundary is exact: 1199999 ms is
// live and 1200 s is not. A last use 5 s ahead of now also counts as live.
TEST_F(Channel, LivenessFollowsTheChildAndTheLastUse) {
  const auto now = Clock::now();
  const struct {
    Clock::duration idle;
    bool live;
  } cases[] = {{0s, true},     {1199s, true},  {1199999ms, true},
               {1200s, false}, {1300s, false}, {-5s, true}};
  for (const auto& c : cases) {
    session_->last_used = now - c.idle;
    EXPECT_EQ(session_is_live(*session_, now), c.live) << c.idle.count();
  }
}

TEST_F(Channel, PruningEndsOnlyIdleAndExitedSessions) {
  auto open = [&] {
    return *run_task(pool_, open_driver_session(driver(), {"mcp", "--socket", "/s"}));
  };
  const auto now = Clock::now();
  SessionTable table{{"live", session_}, {"idle", open()}, {"exited", open()}};
  table["idle"]->last_used = now - 1200s;
  // Pruning erases the table's entries, so these copies keep the two sessions alive for the checks
  // below.
  const auto idle = table["idle"];
  const auto exited = table["exited"];
  kill_session_child(*exited);
  // Killing only asks for the end; pruning must find a child that has already exited for this case
  // to mean anything.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(exited->child_lock);
    auto status = exited->child->try_wait();
    return status && status->has_value();
  }));
  prune_sessions(table, now);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->first, "live");
  // Pruning does more than forget an idle session: it also ends the child, which was still
  // running.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(idle->child_lock);
    auto status = idle->child->try_wait();
    return status && status->has_value();
  }));
}

}  // namespace
}  // namespace qor::computer
