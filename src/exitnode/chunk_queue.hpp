#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "src/exitnode/write_budget.hpp"

namespace qor::exitnode {

// Leaves bytes uninitialised when a vector grows: a chunk is written over in full by the decoder,
// so zero-filling it first would be one more pass over every byte.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using Chunk = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Bytes one stream may hold queued and in its writer's hands, and the largest chunk it takes. A
// page that awaits its writes is held at the peer's pace with this much in flight: enough to keep
// a fast link busy (several round trips of a 1 Gbit/s path) while a peer that never reads costs no
// more.
inline constexpr std::size_t kQueueBoundBytes = 8 * 1024 * 1024;

// What became of a chunk handed to the queue.
enum class PushResult {
  queued,       // it is in the queue
  waiting,      // it waits for room; its callback tells later whether it got in
  refused,      // the receiving side is closed
  overflowed,   // the chunks waiting already hold a bound: the queue takes nothing more
  too_large,    // the chunk alone is larger than the bound: the queue takes nothing more
  over_budget,  // the chunks waiting in all streams hold their budget: the queue takes nothing more
};

// Runs once for a waiting chunk, outside the queue's lock: true once it is queued, false when it
// was dropped instead.
using WhenQueued = std::function<void(bool queued)>;

// One stream's first-in-first-out queue of chunks, with a bound on the bytes it holds, and its
// share of the write budget of all streams. A chunk that does not fit, in the stream or in the
// budget, waits in call order until a writer has made room. The waiting chunks are bounded the same
// way, per stream and in all: a chunk past either bound, or larger than the bound on its own, ends
// the queue, which then refuses it and every later chunk and closes its sending side, so the peer
// never gets a stream with a hole in it; what was taken before still goes out in order. Once the
// sending side is closed, the receiver still gets every chunk queued or waiting before, in order,
// and then the end; once the receiving side is closed or the queue is dropped, queuing fails and
// the chunks left are freed.
class ChunkQueue : public std::enable_shared_from_this<ChunkQueue> {
 public:
  explicit ChunkQueue(const boost::asio::any_io_executor& executor,
                      std::size_t bound = kQueueBoundBytes,
                      std::shared_ptr<WriteBudget> budget = std::make_shared<WriteBudget>());

  // The write half's descriptor, set once before any push. While the writer idles with nothing
  // queued, a chunk goes to the socket straight from the caller's thread, as far as the socket
  // takes it without waiting: no wake-up and no hop to another thread per chunk.
  void write_through(int socket_fd) { direct_fd_ = socket_fd; }

  // `waiting_taken`: the caller has taken the chunk's size from the budget's waiting bytes already,
  // as the chunk's bytes arrived; it is given back unless the chunk waits on it.
  PushResult push(Chunk chunk, WhenQueued when_queued, bool waiting_taken = false);
  // A chunk refused before it was made (too_large or over_budget, judged from its size): ends the
  // queue as a refused chunk does. What became of it: `why`, or the end the queue had already
  // come to.
  PushResult refuse(PushResult why);
  void close_sending();

  // The next chunk, or nothing at the end of the queue. The chunk it hands out counts against the
  // bound until the receiver asks for the next one.
  boost::asio::awaitable<std::optional<Chunk>> next();
  // The receiver has ended: frees what is left.
  void close_receiving();
  // Frees everything at once, queued and waiting, ends the queue and wakes a writer that waits on
  // its peer. The bytes freed.
  std::size_t drop();
  // Completes once the queue is dropped (at once if it already was).
  boost::asio::awaitable<void> dropped();
  // Another stream has given budget back: a chunk that waits for it may now get in.
  void room_in_budget();

 private:
  struct Waiting {
    Chunk chunk;
    WhenQueued when_queued;
  };
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  bool fits(std::size_t size) const;
  // Under the lock: ends the queue for good after a refused chunk; true when the receiver waits
  // and must be woken to see the end.
  bool refuse_from_now_on();
  // Sends what the socket takes now; the rest goes to the front of the queue for the writer.
  void write_directly(Chunk chunk);
  void wake_receiver_if_needed(bool wake);
  // Moves waiting chunks into the queue while they fit; their callbacks go to `admitted`. The
  // waiting bytes that moved.
  std::size_t admit_waiting(std::vector<WhenQueued>& admitted);
  // Takes everything out under the lock, to be freed and answered after it. The queued and the
  // waiting bytes.
  std::pair<std::size_t, std::size_t> take_all(std::deque<Chunk>& chunks,
                                               std::deque<Waiting>& waiting);

  const std::size_t bound_;
  const std::shared_ptr<WriteBudget> budget_;
  std::mutex mutex_;
  std::deque<Chunk> chunks_;
  std::deque<Waiting> waiting_;
  std::size_t used_ = 0;  // queued bytes plus the chunk the receiver holds
  std::size_t waiting_bytes_ = 0;
  std::size_t handed_out_ = 0;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  bool overflowed_ = false;
  bool receiver_waiting_ = false;
  // The writer holds a chunk (or is ending) and may be using the socket.
  bool writer_busy_ = false;
  // A caller is writing to the socket; the writer must not touch it meanwhile.
  bool direct_busy_ = false;
  int direct_fd_ = -1;
  bool was_dropped_ = false;
  // Each holds at most one pending signal, so a push or a drop between the receiver's check and
  // its wait is never lost.
  Signal wake_up_;
  Signal dropped_;
};

// The sending end of a queue. It is shared: the release of its last reference closes the sending
// side.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkQueue> queue) : queue_(std::move(queue)) {}
  ~ChunkSender() { queue_->close_sending(); }
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;

  PushResult send(Chunk chunk, WhenQueued when_queued = {}, bool waiting_taken = false) {
    return queue_->push(std::move(chunk), std::move(when_queued), waiting_taken);
  }
  PushResult refuse(PushResult why) { return queue_->refuse(why); }
  std::size_t drop() { return queue_->drop(); }

 private:
  std::shared_ptr<ChunkQueue> queue_;
};

}  // namespace qor::exitnode
