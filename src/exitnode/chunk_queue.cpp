#include "src/exitnode/chunk_queue.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "src/exitnode/chunk_pool.hpp"

namespace qor::exitnode {

namespace asio = boost::asio;

ChunkQueue::ChunkQueue(const asio::any_io_executor& executor, std::size_t bound)
    : bound_(bound), wake_up_(executor, 1), dropped_(executor, 1) {}

bool ChunkQueue::fits(std::size_t size) const {
  return used_ == 0 || used_ + size <= bound_;
}

void ChunkQueue::wake_receiver_if_needed(bool wake) {
  if (wake) wake_up_.try_send(boost::system::error_code{});
}

PushResult ChunkQueue::push(Chunk chunk, WhenQueued when_queued) {
  bool wake = false;
  bool direct = false;
  {
    std::lock_guard lock(mutex_);
    if (overflowed_) return PushResult::overflowed;
    if (receiving_closed_) return PushResult::refused;
    // Behind a waiting chunk even a small one waits, so chunks keep their call order.
    if (!waiting_.empty() || !fits(chunk.size())) {
      if (!waiting_.empty() && waiting_bytes_ + chunk.size() > bound_) {
        overflowed_ = sending_closed_ = true;
        return PushResult::overflowed;
      }
      waiting_bytes_ += chunk.size();
      waiting_.push_back({std::move(chunk), std::move(when_queued)});
      return PushResult::waiting;
    }
    if (direct_fd_ >= 0 && chunks_.empty() && !writer_busy_ && !direct_busy_) {
      direct_busy_ = direct = true;
    } else {
      used_ += chunk.size();
      chunks_.push_back(std::move(chunk));
      wake = std::exchange(receiver_waiting_, false);
    }
  }
  if (direct) {
    write_directly(std::move(chunk));
  } else {
    wake_receiver_if_needed(wake);
  }
  return PushResult::queued;
}

void ChunkQueue::write_directly(Chunk chunk) {
  std::size_t written = 0;
  while (written < chunk.size()) {
    const auto n = ::send(direct_fd_, chunk.data() + written, chunk.size() - written,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Would block, or failed: the writer goes on from here and meets the error itself.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool whole = written == chunk.size();
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    direct_busy_ = false;
    if (!whole && !receiving_closed_) {
      chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
      used_ += chunk.size();
      chunks_.push_front(std::move(chunk));
    }
    const bool work = !chunks_.empty() || sending_closed_ || receiving_closed_;
    wake = work && std::exchange(receiver_waiting_, false);
  }
  wake_receiver_if_needed(wake);
  if (whole) recycle_chunk(std::move(chunk));
}

void ChunkQueue::close_sending() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
    wake = std::exchange(receiver_waiting_, false);
  }
  if (wake) wake_up_.try_send(boost::system::error_code{});
}

void ChunkQueue::admit_waiting(std::vector<WhenQueued>& admitted) {
  while (!waiting_.empty() && fits(waiting_.front().chunk.size())) {
    auto& front = waiting_.front();
    used_ += front.chunk.size();
    waiting_bytes_ -= front.chunk.size();
    chunks_.push_back(std::move(front.chunk));
    if (front.when_queued) admitted.push_back(std::move(front.when_queued));
    waiting_.pop_front();
  }
}

asio::awaitable<std::optional<Chunk>> ChunkQueue::next() {
  for (;;) {
    std::optional<Chunk> chunk;
    std::vector<WhenQueued> admitted;
    {
      std::lock_guard lock(mutex_);
      // The chunk handed out last time has been written: its room is free again.
      used_ -= std::exchange(handed_out_, 0);
      writer_busy_ = false;
      if (direct_busy_) {
        // A caller is on the socket; it wakes the writer when it is done.
        receiver_waiting_ = true;
      } else if (receiving_closed_) {
        writer_busy_ = true;
        co_return std::nullopt;
      } else {
        if (!waiting_.empty()) admit_waiting(admitted);
        if (!chunks_.empty()) {
          chunk = std::move(chunks_.front());
          chunks_.pop_front();
          handed_out_ = chunk->size();
          writer_busy_ = true;
        } else if (sending_closed_ && waiting_.empty()) {
          writer_busy_ = true;
          co_return std::nullopt;
        } else {
          receiver_waiting_ = true;
        }
      }
    }
    for (const auto& when_queued : admitted) when_queued(true);
    if (chunk) co_return chunk;
    co_await wake_up_.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

std::size_t ChunkQueue::take_all(std::deque<Chunk>& chunks, std::deque<Waiting>& waiting) {
  receiving_closed_ = true;
  chunks.swap(chunks_);
  waiting.swap(waiting_);
  const std::size_t bytes = used_ + waiting_bytes_;
  used_ = handed_out_ = waiting_bytes_ = 0;
  return bytes;
}

void ChunkQueue::close_receiving() {
  std::deque<Chunk> chunks;
  std::deque<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    take_all(chunks, waiting);
  }
  for (const auto& w : waiting) {
    if (w.when_queued) w.when_queued(false);
  }
}

std::size_t ChunkQueue::drop() {
  std::deque<Chunk> chunks;
  std::deque<Waiting> waiting;
  std::size_t bytes = 0;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    bytes = take_all(chunks, waiting);
    was_dropped_ = true;
    wake = std::exchange(receiver_waiting_, false);
  }
  if (wake) wake_up_.try_send(boost::system::error_code{});
  dropped_.try_send(boost::system::error_code{});
  for (const auto& w : waiting) {
    if (w.when_queued) w.when_queued(false);
  }
  return bytes;
}

asio::awaitable<void> ChunkQueue::dropped() {
  {
    std::lock_guard lock(mutex_);
    if (was_dropped_) co_return;
  }
  co_await dropped_.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace qor::exitnode
