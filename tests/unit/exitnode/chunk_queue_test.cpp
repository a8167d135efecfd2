#include "src/exitnode/chunk_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor::exitnode {
namespace {

namespace asio = boost::asio;

Chunk chunk_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Drains the queue until it ends; the strings it got, in order.
std::vector<std::string> drain(asio::io_context& io, const std::shared_ptr<ChunkQueue>& queue) {
  auto drained = asio::co_spawn(
      io,
      [queue]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> got;
        while (auto chunk = co_await queue->next()) got.emplace_back(chunk->begin(), chunk->end());
        co_return got;
      },
      asio::use_future);
  io.run();
  io.restart();
  return drained.get();
}

TEST(ChunkQueue, DeliversQueuedChunksInOrderAfterTheLastSenderGoes) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor());
  auto entry = std::make_shared<ChunkSender>(queue);
  auto second = entry;  // a write that still holds the sending end
  EXPECT_EQ(entry->send(chunk_of("a")), PushResult::queued);
  entry.reset();
  EXPECT_EQ(second->send(chunk_of("")), PushResult::queued);
  EXPECT_EQ(second->send(chunk_of("b")), PushResult::queued);
  second.reset();
  EXPECT_EQ(drain(io, queue), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ChunkQueue, WakesAWaitingReceiver) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor());
  auto sender = std::make_shared<ChunkSender>(queue);
  auto drained = asio::co_spawn(
      io,
      [queue]() -> asio::awaitable<std::size_t> {
        std::size_t chunks = 0;
        while (co_await queue->next()) ++chunks;
        co_return chunks;
      },
      asio::use_future);
  std::thread runner([&] { io.run(); });
  for (int i = 0; i < 1000; ++i) sender->send(chunk_of("x"));
  sender.reset();
  runner.join();
  EXPECT_EQ(drained.get(), 1000u);
}

TEST(ChunkQueue, ClosedReceiverDropsChunksAndRefusesMore) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor(), 8);
  ChunkSender sender(queue);
  ASSERT_EQ(sender.send(chunk_of("dropped")), PushResult::queued);
  std::optional<bool> waiting_got_in;
  ASSERT_EQ(sender.send(chunk_of("waits"), [&](bool queued) { waiting_got_in = queued; }),
            PushResult::waiting);
  queue->close_receiving();
  EXPECT_EQ(waiting_got_in, false);
  EXPECT_EQ(sender.send(chunk_of("refused")), PushResult::refused);
  EXPECT_TRUE(drain(io, queue).empty());
}

// The next chunk when one is there; "<waits>" when the queue would wait.
std::string take(asio::io_context& io, const std::shared_ptr<ChunkQueue>& queue) {
  auto next = asio::co_spawn(io, queue->next(), asio::use_future);
  io.poll();
  io.restart();
  if (next.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "<waits>";
  auto chunk = next.get();
  return chunk ? std::string(chunk->begin(), chunk->end()) : "<end>";
}

// Room counts the chunk the writer still holds: it is freed only when the writer asks again.
TEST(ChunkQueue, ChunksPastTheBoundWaitInCallOrderUntilTheWriterMakesRoom) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor(), 10);
  ChunkSender sender(queue);
  std::vector<std::string> got_in;
  const auto note = [&](std::string name) {
    return [&got_in, name](bool queued) { got_in.push_back(name + (queued ? "" : " dropped")); };
  };
  EXPECT_EQ(sender.send(chunk_of("aaaa")), PushResult::queued);
  EXPECT_EQ(sender.send(chunk_of("bbbbbb")), PushResult::queued);
  EXPECT_EQ(sender.send(chunk_of("cc"), note("c")), PushResult::waiting);
  // Small enough to fit, but behind a waiting chunk.
  EXPECT_EQ(sender.send(chunk_of(""), note("empty")), PushResult::waiting);

  EXPECT_EQ(take(io, queue), "aaaa");
  EXPECT_TRUE(got_in.empty());
  EXPECT_EQ(take(io, queue), "bbbbbb");
  EXPECT_EQ(got_in, (std::vector<std::string>{"c", "empty"}));
  EXPECT_EQ(take(io, queue), "cc");
  EXPECT_EQ(take(io, queue), "");
}

// A chunk larger than the bound is never taken, whatever the queue holds: it is refused, and so is
// every later one, so the peer gets what came before it and then the end, never a hole.
TEST(ChunkQueue, AChunkLargerThanTheBoundIsRefusedAndEndsTheQueue) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor(), 4);
  auto sender = std::make_shared<ChunkSender>(queue);
  EXPECT_EQ(sender->send(chunk_of("ab")), PushResult::queued);
  EXPECT_EQ(sender->send(chunk_of("large")), PushResult::too_large);
  EXPECT_EQ(sender->send(chunk_of("c")), PushResult::overflowed);
  EXPECT_EQ(take(io, queue), "ab");
  EXPECT_EQ(take(io, queue), "<end>");

  auto empty = std::make_shared<ChunkQueue>(io.get_executor(), 4);
  ChunkSender first(empty);
  EXPECT_EQ(first.send(chunk_of("large")), PushResult::too_large);
  EXPECT_EQ(take(io, empty), "<end>");
}

// Queues share one budget: a chunk it has no room for waits, also in a queue that has room of its
// own, and gets in once another queue's writer has made room; past the waiting budget a chunk is
// refused and its queue ends.
TEST(ChunkQueue, AllQueuesTogetherStayWithinTheirBudget) {
  asio::io_context io;
  const auto budget = std::make_shared<WriteBudget>(10, 6);
  auto full = std::make_shared<ChunkQueue>(io.get_executor(), 8, budget);
  auto held = std::make_shared<ChunkQueue>(io.get_executor(), 8, budget);
  auto refused = std::make_shared<ChunkQueue>(io.get_executor(), 8, budget);
  ChunkSender to_full(full);
  ChunkSender to_held(held);
  ChunkSender to_refused(refused);
  std::vector<std::string> got_in;
  const auto note = [&](std::string name) {
    return [&got_in, name](bool queued) { got_in.push_back(name + (queued ? "" : " dropped")); };
  };
  EXPECT_EQ(to_full.send(chunk_of("12345678")), PushResult::queued);
  EXPECT_EQ(to_held.send(chunk_of("ab")), PushResult::queued);
  EXPECT_EQ(to_held.send(chunk_of("cdef"), note("cdef")), PushResult::waiting);
  EXPECT_EQ(to_refused.send(chunk_of("ghi"), note("ghi")), PushResult::over_budget);
  EXPECT_EQ(to_refused.send(chunk_of("j")), PushResult::overflowed);

  // The writer of `held` waits for its next chunk: the budget, not its own queue, keeps it out.
  EXPECT_EQ(take(io, held), "ab");
  auto next_of_held = asio::co_spawn(io, held->next(), asio::use_future);
  io.poll();
  io.restart();
  EXPECT_TRUE(got_in.empty());
  EXPECT_EQ(take(io, full), "12345678");
  // Its room is given back when the writer asks for the next chunk.
  auto next_of_full = asio::co_spawn(io, full->next(), asio::use_future);
  io.poll();
  io.restart();
  EXPECT_EQ(got_in, std::vector<std::string>{"cdef"});
  auto chunk = next_of_held.get();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(std::string(chunk->begin(), chunk->end()), "cdef");
  EXPECT_EQ(take(io, refused), "<end>");
  full->drop();
  io.poll();
  EXPECT_FALSE(next_of_full.get());
}

TEST(ChunkQueue, DropFreesEverythingAtOnceAndEndsTheQueue) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor(), 10);
  ChunkSender sender(queue);
  std::optional<bool> waiting_got_in;
  ASSERT_EQ(sender.send(chunk_of("held")), PushResult::queued);
  ASSERT_EQ(take(io, queue), "held");
  ASSERT_EQ(sender.send(chunk_of("queued")), PushResult::queued);
  ASSERT_EQ(sender.send(chunk_of("waits"), [&](bool queued) { waiting_got_in = queued; }),
            PushResult::waiting);

  // The chunk the writer holds, the queued one and the waiting one.
  EXPECT_EQ(sender.drop(), 4u + 6u + 5u);
  EXPECT_EQ(waiting_got_in, false);
  EXPECT_EQ(sender.send(chunk_of("late")), PushResult::refused);
  EXPECT_EQ(take(io, queue), "<end>");
  // A writer that waits on its peer learns of the drop, also when it asks after it.
  auto dropped = asio::co_spawn(io, queue->dropped(), asio::use_future);
  io.run();
  EXPECT_EQ(dropped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// The waiting chunks hold at most one bound: the chunk past it and every later one, however small,
// are refused, and the queue ends after the chunks it took, in order.
TEST(ChunkQueue, AChunkPastTheWaitingBoundOverflowsTheQueueForGood) {
  asio::io_context io;
  auto queue = std::make_shared<ChunkQueue>(io.get_executor(), 10);
  auto sender = std::make_shared<ChunkSender>(queue);
  std::vector<std::string> got_in;
  const auto note = [&](std::string name) {
    return [&got_in, name](bool queued) { got_in.push_back(name + (queued ? "" : " dropped")); };
  };
  EXPECT_EQ(sender->send(chunk_of("0123456789")), PushResult::queued);
  EXPECT_EQ(sender->send(chunk_of("012345678"), note("nine")), PushResult::waiting);
  EXPECT_EQ(sender->send(chunk_of("ab"), note("ab")), PushResult::overflowed);
  EXPECT_EQ(sender->send(chunk_of(""), note("empty")), PushResult::overflowed);

  EXPECT_EQ(take(io, queue), "0123456789");
  EXPECT_EQ(take(io, queue), "012345678");
  EXPECT_EQ(got_in, (std::vector<std::string>{"nine"}));
  // The sending side closed with the overflow, though the sender is still held.
  EXPECT_EQ(take(io, queue), "<end>");
  EXPECT_EQ(sender->send(chunk_of("c")), PushResult::overflowed);

  auto second = std::make_shared<ChunkQueue>(io.get_executor(), 10);
  ChunkSender filled(second);
  EXPECT_EQ(filled.send(chunk_of("0123456789")), PushResult::queued);
  EXPECT_EQ(filled.send(chunk_of("abcdef")), PushResult::waiting);
  EXPECT_EQ(filled.send(chunk_of("ghij")), PushResult::waiting);
  EXPECT_EQ(filled.send(chunk_of("k")), PushResult::overflowed);
}

}  // namespace
}  // namespace qor::exitnode
