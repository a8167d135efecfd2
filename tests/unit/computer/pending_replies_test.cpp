/*
 * Checks the table that pairs request ids with their replies. An id is added, then waited for, and
 * the wait ends by a reply, by closing or by its time limit, whichever comes first. An end that
 * arrives before the wait is kept for it, so the tests cover both orders, with waits run directly
 * or started on a pool of one thread.
 */
#include "src/computer/pending_replies.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <future>
#include <string>
#include <vector>

#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Starts a wait on the pool; with one pool thread, waits start in the order they are made.
std::future<ReplyOutcome> wait_later(fw::TaskPool& pool, PendingReplies& pending, std::uint64_t id,
                                     Clock::duration limit) {
  // The handler runs after this function has returned, so it shares ownership of the promise. The
  // table is only borrowed: the caller keeps it alive until the future is ready.
  auto answer = std::make_shared<std::promise<ReplyOutcome>>();
  auto future = answer->get_future();
  // The deadline is fixed at the call, so time spent queued on the pool counts against the limit.
  boost::asio::co_spawn(pool.executor(), pending.wait(id, Clock::now() + limit),
                        [answer](std::exception_ptr, ReplyOutcome outcome) {
                          answer->set_value(std::move(outcome));
                        });
  return future;
}

// Later ends never replace the first: in "two replies" step 1 is refused and the wait still gets
// {"n": 0}, and closing after a reply does not take the reply away.
TEST(PendingReplies, KeepsTheFirstEndThatCameBeforeTheWait) {
  const struct {
    const char* name;
    std::vector<std::string> steps;  // "reply" hands over {"n": step number}; "close" ends all
    std::vector<bool> delivered;     // what each "reply" step answered
    ReplyEnd end;
    fw::JsonValue reply;
  } cases[] = {
      {"reply", {"reply"}, {true}, ReplyEnd::reply, {{"n", 0}}},
      {"close", {"close"}, {}, ReplyEnd::closed, nullptr},
      {"reply then close", {"reply", "close"}, {true}, ReplyEnd::reply, {{"n", 0}}},
      {"close then reply", {"close", "reply"}, {false}, ReplyEnd::closed, nullptr},
      {"two replies", {"reply", "reply"}, {true, false}, ReplyEnd::reply, {{"n", 0}}},
  };
  fw::TaskPool pool(1);
  for (const auto& c : cases) {
    auto pending = std::make_shared<PendingReplies>(pool.executor());
    pending->add(7);
    std::vector<bool> delivered;
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
      if (c.steps[step] == "close") {
        pending->close_all();
      } else {
        delivered.push_back(pending->deliver(7, {{"n", step}}));
      }
    }
    // All steps are done by now, so the outcome comes from what was stored and not from the 20 s
    // limit.
    const auto outcome = run_task(pool, pending->wait(7, Clock::now() + 20s));
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.reply, c.reply) << c.name;
    // The finished wait has used up the id, so a late reply finds nobody to take it.
    EXPECT_FALSE(pending->deliver(7, {{"late", true}})) << c.name;
  }
}

// Forgetting lets a request be dropped without a wait, for instance when it could not be written.
TEST(PendingReplies, AForgottenRequestTakesNoReply) {
  fw::TaskPool pool(1);
  auto pending = std::make_shared<PendingReplies>(pool.executor());
  pending->add(1);
  pending->forget(1);
  EXPECT_FALSE(pending->deliver(1, {{"result", 1}}));
}

// One timer serves every wait: a shorter limit that comes after a longer one still ends first.
TEST(PendingReplies, EachWaitEndsByItsOwnLimit) {
  fw::TaskPool pool(1);
  auto pending = std::make_shared<PendingReplies>(pool.executor());
  for (const std::uint64_t id : {1, 2, 3}) pending->add(id);
  const auto started = Clock::now();
  auto longest = wait_later(pool, *pending, 1, 30s);
  auto shortest = wait_later(pool, *pending, 2, 300ms);
  auto middle = wait_later(pool, *pending, 3, 600ms);

  // The 30 s wait was started first, so the timer must have been moved forward for this one to end
  // in time.
  EXPECT_EQ(shortest.get().end, ReplyEnd::timed_out);
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_EQ(middle.get().end, ReplyEnd::timed_out);
  EXPECT_GE(Clock::now() - started, 600ms);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_FALSE(pending->deliver(2, {{"result", "late"}}));

  // A look without waiting: the two expired limits must not have ended the longest wait, which can
  // still take its reply.
  ASSERT_EQ(longest.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(pending->deliver(1, {{"result", "first"}}));
  const auto reply = longest.get();
  EXPECT_EQ(reply.end, ReplyEnd::reply);
  EXPECT_EQ(reply.reply, fw::JsonValue({{"result", "first"}}));
}

TEST(PendingReplies, AnEndClosesWaitsAndLaterRequestsWaitOutTheirLimit) {
  fw::TaskPool pool(1);
  auto pending = std::make_shared<PendingReplies>(pool.executor());
  pending->add(1);
  auto waiting = wait_later(pool, *pending, 1, 30s);
  // The wait may or may not have started on the pool yet; both orders must end as closed.
  pending->close_all();
  EXPECT_EQ(waiting.get().end, ReplyEnd::closed);

  // Closing does not mark the table as closed for good: an id added afterwards waits as usual
  // until its limit.
  pending->add(2);
  const auto started = Clock::now();
  EXPECT_EQ(run_task(pool, pending->wait(2, Clock::now() + 300ms)).end, ReplyEnd::timed_out);
  EXPECT_GE(Clock::now() - started, 300ms);
}

}  // namespace
}  // namespace qor::computer
