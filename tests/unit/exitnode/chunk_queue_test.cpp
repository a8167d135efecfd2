#include "src/exitnode/chunk_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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
  EXPECT_TRUE(entry->send(chunk_of("a")));
  entry.reset();
  EXPECT_TRUE(second->send(chunk_of("")));
  EXPECT_TRUE(second->send(chunk_of("b")));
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
  auto queue = std::make_shared<ChunkQueue>(io.get_executor());
  ChunkSender sender(queue);
  ASSERT_TRUE(sender.send(chunk_of("dropped")));
  queue->close_receiving();
  EXPECT_FALSE(sender.send(chunk_of("refused")));
  EXPECT_TRUE(drain(io, queue).empty());
}

}  // namespace
}  // namespace qor::exitnode
