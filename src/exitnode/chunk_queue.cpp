#include "src/exitnode/chunk_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qor::exitnode {

namespace asio = boost::asio;

ChunkQueue::ChunkQueue(const asio::any_io_executor& executor) : wake_up_(executor, 1) {}

bool ChunkQueue::push(Chunk chunk) {
  {
    std::lock_guard lock(mutex_);
    if (receiving_closed_) return false;
    chunks_.push_back(std::move(chunk));
  }
  wake_receiver();
  return true;
}

void ChunkQueue::close_sending() {
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
  }
  wake_receiver();
}

asio::awaitable<std::optional<Chunk>> ChunkQueue::next() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!chunks_.empty()) {
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        co_return chunk;
      }
      if (sending_closed_ || receiving_closed_) co_return std::nullopt;
    }
    co_await wake_up_.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

void ChunkQueue::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  chunks_.clear();
}

void ChunkQueue::wake_receiver() {
  wake_up_.try_send(boost::system::error_code{});
}

}  // namespace qor::exitnode
