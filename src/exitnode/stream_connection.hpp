#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/exitnode/delivery_budget.hpp"
#include "src/exitnode/stream_slots.hpp"

namespace qor::exitnode {

// How long a connection whose sending side has closed may go on with nothing moving: no byte from
// the peer and none to it; or, while its writer still sends what was queued, none taken by the
// peer. Then it is cut, so a peer that never reads or never closes does not hold its descriptors
// and queued bytes for the rest of the program. A live transfer never meets it.
inline constexpr std::chrono::steady_clock::duration kHalfClosedIdleTime = std::chrono::minutes(5);

// One relayed connection, shared by its table entry, its reader and its writer. Its lock ties the
// connection's events to it rather than to its id: once a newer connection has taken the id, no
// event of this one goes out, so the page never gets them under the newer stream.
class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
 public:
  StreamConnection(const boost::asio::any_io_executor& executor,
                   std::chrono::steady_clock::duration idle_time, StreamSlot slot);

  // The event text of this connection that the pages have not taken yet.
  DeliveryBudget& deliveries() { return *deliveries_; }

  // The descriptors of the two socket objects, so that `end` can shut the connection down while
  // the reader and the writer own them.
  void track(int read_fd, int write_fd);
  // Close a task's socket object under the lock, so that `end` never shuts down a descriptor
  // number that has been closed and given to something else.
  void release_reader(boost::asio::ip::tcp::socket& read_half);
  void release_writer(boost::asio::ip::tcp::socket& write_half);

  // Bytes moved: read from the peer, or taken by it.
  void note_read() { last_read_.store(now_ticks(), std::memory_order_relaxed); }
  void note_written() { last_written_.store(now_ticks(), std::memory_order_relaxed); }

  // Runs `emit` (which answers whether the event went out) while this connection's data may still
  // reach the pages; false, without running it, once the connection has ended or been superseded.
  template <class Emit>
  bool emit_data(Emit&& emit) {
    std::lock_guard lock(mutex_);
    if (ended_ || superseded_) return false;
    return emit();
  }
  // Runs `finish` (the reader's last step: its entry removed, "error" when the program cut the
  // connection short, then "closed") unless a newer connection has taken the id: then the page has
  // moved on and this one ends unheard. `finish` is given whether the connection was cut.
  template <class Finish>
  void finish(Finish&& finish) {
    std::lock_guard lock(mutex_);
    if (!superseded_) finish(cut_);
  }

  // The sending side has closed: from now on the connection is cut once nothing has moved on it
  // for the idle time.
  void watch_idle();
  // A newer connection has taken the id: the reader stops at once, the writer sends what was
  // queued under the idle rule.
  void supersede();
  // Resets the connection now, as the page asked: the peer gets a reset, not a FIN, since bytes
  // queued for it may be lost; a reader that waits for its events to be taken stops.
  void end();
  // Ends the connection on the program's own account (idle, a failed write, an event the pages
  // never read, its window closed): as `end`, and the page is told it was cut before "closed".
  void cut();
  // The window whose page opened the connection.
  const std::string& window_label() const { return slot_.window_label(); }
  // When nothing will have moved for the idle time; nothing once the connection is over.
  std::optional<std::chrono::steady_clock::time_point> idle_deadline();

 private:
  static std::int64_t now_ticks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
  }
  // Under the lock: resets the connection through whichever descriptor is still open.
  void reset_locked();

  const boost::asio::any_io_executor executor_;
  const std::chrono::steady_clock::duration idle_time_;
  const std::shared_ptr<DeliveryBudget> deliveries_;
  const StreamSlot slot_;
  std::atomic<std::int64_t> last_read_;
  std::atomic<std::int64_t> last_written_;
  std::mutex mutex_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool ended_ = false;
  bool cut_ = false;
  bool superseded_ = false;
  bool watching_ = false;
};

}  // namespace qor::exitnode
