/*
 * Passes one stream's chunks from pushing threads to a single writer coroutine, within a
 * per-stream bound and a shared budget. A push queues the chunk, parks it as waiting, sends it
 * straight to the socket, or ends the queue. The writer loops on next(), which first releases the
 * room of the chunk it handed out before, then admits waiting chunks and hands out the front one.
 * State changes happen under the mutex; budget returns, wake-ups and callbacks follow after it is
 * released.
 */
#include "src/exitnode/chunk_queue.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "src/exitnode/chunk_pool.hpp"

namespace qor::exitnode {

namespace asio = boost::asio;

// The budget is taken under the queue's lock, so that the decision and the chunk's place go
// together, and given back after it, because giving back wakes other queues.

ChunkQueue::ChunkQueue(const asio::any_io_executor& executor, std::size_t bound,
                       std::shared_ptr<WriteBudget> budget)
    : bound_(bound), budget_(std::move(budget)), wake_up_(executor, 1), dropped_(executor, 1) {}

bool ChunkQueue::fits(std::size_t size) const {
  // An empty queue takes a chunk of any size here; push() has already turned away those above the
  // bound. The chunk in the writer's hands still counts in `used_`.
  return used_ == 0 || used_ + size <= bound_;
}

bool ChunkQueue::refuse_from_now_on() {
  overflowed_ = sending_closed_ = true;
  // Clearing the flag as it is read gives the wake-up to one caller only.
  return std::exchange(receiver_waiting_, false);
}

void ChunkQueue::wake_receiver_if_needed(bool wake) {
  // When the channel is full a wake-up is already pending, so a failed send loses nothing.
  if (wake) wake_up_.try_send(boost::system::error_code{});
}

PushResult ChunkQueue::push(Chunk chunk, WhenQueued when_queued, bool waiting_taken) {
  const std::size_t size = chunk.size();
  bool wake = false;
  bool direct = false;
  PushResult result = PushResult::queued;
  // The caller's share of the waiting budget goes back unless the chunk waits on it.
  std::size_t unused_waiting = waiting_taken ? size : 0;
  {
    std::lock_guard lock(mutex_);
    // Behind a waiting chunk even a small one waits, so chunks keep their call order.
    const bool may_go_in = waiting_.empty() && fits(size);
    if (overflowed_) {
      result = PushResult::overflowed;
    } else if (receiving_closed_) {
      result = PushResult::refused;
    } else if (size > bound_) {
      wake = refuse_from_now_on();
      result = PushResult::too_large;
    } else if (!may_go_in || !budget_->take_queued_or_wait(size, weak_from_this())) {
      // With a bound of 8 MiB and 6 MiB waiting, a 3 MiB chunk ends the queue, while a 2 MiB one
      // may still wait.
      if (!waiting_.empty() && waiting_bytes_ + size > bound_) {
        wake = refuse_from_now_on();
        result = PushResult::overflowed;
      } else if (!waiting_taken && !budget_->take_waiting(size)) {
        wake = refuse_from_now_on();
        result = PushResult::over_budget;
      } else {
        unused_waiting = 0;
        waiting_bytes_ += size;
        waiting_.push_back({std::move(chunk), std::move(when_queued)});
        // No wake-up is needed: a chunk short of stream room is looked at again when the writer
        // returns for its next chunk, and one short of budget when room_in_budget() wakes it.
        return PushResult::waiting;
      }
    } else if (direct_fd_ >= 0 && chunks_.empty() && !writer_busy_ && !direct_busy_) {
      // Claims the socket while still under the lock. The chunk is counted in the budget but not
      // in `used_`; write_directly() settles both.
      direct_busy_ = direct = true;
    } else {
      used_ += size;
      chunks_.push_back(std::move(chunk));
      wake = std::exchange(receiver_waiting_, false);
    }
  }
  budget_->give_back(0, unused_waiting);
  if (direct) {
    write_directly(std::move(chunk));
  } else {
    wake_receiver_if_needed(wake);
  }
  return result;
}

// Runs without the lock while `direct_busy_` keeps the writer and other callers off the socket. If
// the socket takes 4,000 of 10,000 bytes, the other 6,000 are queued and counted in `used_`, and
// 4,000 go back to the budget. If the receiving side has closed meanwhile, the rest is dropped and
// all 10,000 go back.
void ChunkQueue::write_directly(Chunk chunk) {
  const std::size_t size = chunk.size();
  std::size_t written = 0;
  while (written < size) {
    const auto n =
        ::send(direct_fd_, chunk.data() + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Would block, or failed: the writer goes on from here and meets the error itself.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool whole = written == size;
  bool wake = false;
  std::size_t freed = size;
  {
    std::lock_guard lock(mutex_);
    direct_busy_ = false;
    if (!whole && !receiving_closed_) {
      chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
      used_ += chunk.size();
      freed = written;
      // At the front, because chunks pushed during the send are already queued and must follow
      // this one.
      chunks_.push_front(std::move(chunk));
    }
    // The writer may have parked because of `direct_busy_`, so it is woken for an end of the queue
    // as well as for chunks.
    const bool work = !chunks_.empty() || sending_closed_ || receiving_closed_;
    wake = work && std::exchange(receiver_waiting_, false);
  }
  budget_->give_back(freed, 0);
  wake_receiver_if_needed(wake);
  if (whole) recycle_chunk(std::move(chunk));
}

PushResult ChunkQueue::refuse(PushResult why) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (overflowed_) return PushResult::overflowed;
    if (receiving_closed_) return PushResult::refused;
    wake = refuse_from_now_on();
  }
  wake_receiver_if_needed(wake);
  return why;
}

void ChunkQueue::close_sending() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
    wake = std::exchange(receiver_waiting_, false);
  }
  wake_receiver_if_needed(wake);
}

// Only wakes the writer; next() does the admitting. A writer that is not parked needs no signal,
// as it tries the waiting chunks on its next call.
void ChunkQueue::room_in_budget() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = std::exchange(receiver_waiting_, false);
  }
  wake_receiver_if_needed(wake);
}

std::size_t ChunkQueue::admit_waiting(std::vector<WhenQueued>& admitted) {
  std::size_t moved = 0;
  // Stops at the first chunk that cannot enter, even if a smaller one behind it could, to keep the
  // order. Stream room is tested first, so budget is taken only for a chunk that moves.
  while (!waiting_.empty() && fits(waiting_.front().chunk.size()) &&
         budget_->take_queued_or_wait(waiting_.front().chunk.size(), weak_from_this())) {
    auto& front = waiting_.front();
    const std::size_t size = front.chunk.size();
    used_ += size;
    waiting_bytes_ -= size;
    moved += size;
    chunks_.push_back(std::move(front.chunk));
    if (front.when_queued) admitted.push_back(std::move(front.when_queued));
    waiting_.pop_front();
  }
  return moved;
}

asio::awaitable<std::optional<Chunk>> ChunkQueue::next() {
  for (;;) {
    std::optional<Chunk> chunk;
    std::vector<WhenQueued> admitted;
    bool ended = false;
    std::size_t written = 0;
    std::size_t moved = 0;
    {
      std::lock_guard lock(mutex_);
      // The chunk handed out last time has been written: its room is free again.
      written = std::exchange(handed_out_, 0);
      used_ -= written;
      writer_busy_ = false;
      if (direct_busy_) {
        // A caller is on the socket; it wakes the writer when it is done.
        receiver_waiting_ = true;
      } else if (receiving_closed_) {
        // Staying busy after the end keeps later pushes from writing to the socket directly.
        writer_busy_ = ended = true;
      } else {
        if (!waiting_.empty()) moved = admit_waiting(admitted);
        if (!chunks_.empty()) {
          chunk = std::move(chunks_.front());
          chunks_.pop_front();
          handed_out_ = chunk->size();
          writer_busy_ = true;
        } else if (sending_closed_ && waiting_.empty()) {
          // A closed sending side is not yet the end while chunks wait; they still have to be
          // admitted and written.
          writer_busy_ = ended = true;
        } else {
          receiver_waiting_ = true;
        }
      }
    }
    // What moved in from waiting was counted as queued when it moved.
    budget_->give_back(written, moved);
    // Called without the lock, so a callback may push to this queue again.
    for (const auto& when_queued : admitted) when_queued(true);
    if (ended) co_return std::nullopt;
    if (chunk) co_return chunk;
    // as_tuple returns an error as a value instead of throwing. The loop then checks the state
    // afresh, so a stale signal costs just one more pass.
    co_await wake_up_.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

// The caller holds the lock. The swaps let the buffers be freed after it is released. Zeroing
// `handed_out_` together with `used_` keeps next() from giving the same bytes back a second time.
std::pair<std::size_t, std::size_t> ChunkQueue::take_all(std::deque<Chunk>& chunks,
                                                         std::deque<Waiting>& waiting) {
  receiving_closed_ = true;
  chunks.swap(chunks_);
  waiting.swap(waiting_);
  const std::pair held{used_, waiting_bytes_};
  used_ = handed_out_ = waiting_bytes_ = 0;
  return held;
}

// Wakes nobody, since the receiver itself calls it.
void ChunkQueue::close_receiving() {
  std::deque<Chunk> chunks;
  std::deque<Waiting> waiting;
  std::pair<std::size_t, std::size_t> held;
  {
    std::lock_guard lock(mutex_);
    held = take_all(chunks, waiting);
  }
  budget_->give_back(held.first, held.second);
  // Each chunk still waiting gets its one answer here, as it will never be queued.
  for (const auto& w : waiting) {
    if (w.when_queued) w.when_queued(false);
  }
}

std::size_t ChunkQueue::drop() {
  std::deque<Chunk> chunks;
  std::deque<Waiting> waiting;
  std::pair<std::size_t, std::size_t> held;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    held = take_all(chunks, waiting);
    was_dropped_ = true;
    wake = std::exchange(receiver_waiting_, false);
  }
  budget_->give_back(held.first, held.second);
  wake_receiver_if_needed(wake);
  // Releases a writer stuck on its peer, which the wake-up above does not reach because it is not
  // waiting in next().
  dropped_.try_send(boost::system::error_code{});
  for (const auto& w : waiting) {
    if (w.when_queued) w.when_queued(false);
  }
  // Includes the chunk the writer still holds, which `used_` counted.
  return held.first + held.second;
}

asio::awaitable<void> ChunkQueue::dropped() {
  {
    std::lock_guard lock(mutex_);
    if (was_dropped_) co_return;
  }
  // A drop that lands between the check and this wait leaves its signal in the channel, so the
  // wait completes at once.
  co_await dropped_.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace qor::exitnode
