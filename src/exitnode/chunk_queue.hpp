#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qor::exitnode {

using Chunk = std::vector<std::uint8_t>;

// One stream's first-in-first-out queue of chunks, without bound: queuing never waits. Once the
// sending side is closed, the receiver still gets every chunk queued before, in order, and then the
// end; once the receiving side is closed, queuing fails and the chunks left are dropped.
class ChunkQueue {
 public:
  explicit ChunkQueue(const boost::asio::any_io_executor& executor);

  // False when the receiving side is closed.
  bool push(Chunk chunk);
  void close_sending();

  // The next chunk, or nothing at the end of the queue.
  boost::asio::awaitable<std::optional<Chunk>> next();
  void close_receiving();

 private:
  void wake_receiver();

  std::mutex mutex_;
  std::deque<Chunk> chunks_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  // Holds at most one pending wake-up, so a push between the receiver's check and its wait is
  // never lost.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_up_;
};

// The sending end of a queue. It is shared: the release of its last reference closes the sending
// side.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkQueue> queue) : queue_(std::move(queue)) {}
  ~ChunkSender() { queue_->close_sending(); }
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;

  // False when the receiving side is closed.
  bool send(Chunk chunk) { return queue_->push(std::move(chunk)); }

 private:
  std::shared_ptr<ChunkQueue> queue_;
};

}  // namespace qor::exitnode
