#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <mutex>

#include "src/exitnode/delivery_budget.hpp"
#include "src/exitnode/stream_slots.hpp"

namespace qor::exitnode {

// How long a connection whose sending side has closed may go on: its writer sends what was queued
// and its reader passes on what the peer still says. Then it is shut down, so a peer that never
// reads or never closes does not hold its descriptors for the rest of the program.
inline constexpr std::chrono::steady_clock::duration kCloseGrace = std::chrono::seconds(5);

// One relayed connection, shared by its table entry, its reader and its writer. Its lock ties the
// connection's events to it rather than to its id: once a newer connection has taken the id, no
// event of this one goes out, so the page never gets them under the newer stream.
class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
 public:
  StreamConnection(const boost::asio::any_io_executor& executor,
                   std::chrono::steady_clock::duration close_grace, StreamSlot slot);

  // The event text of this connection that the pages have not taken yet.
  DeliveryBudget& deliveries() { return *deliveries_; }

  // The descriptors of the two socket objects, so that `end` can shut the connection down while
  // the reader and the writer own them.
  void track(int read_fd, int write_fd);
  // Close a task's socket object under the lock, so that `end` never shuts down a descriptor
  // number that has been closed and given to something else.
  void release_reader(boost::asio::ip::tcp::socket& read_half);
  void release_writer(boost::asio::ip::tcp::socket& write_half);

  // Runs `emit` (which answers whether the event went out) while this connection's data may still
  // reach the pages; false, without running it, once the connection has ended or been superseded.
  template <class Emit>
  bool emit_data(Emit&& emit) {
    std::lock_guard lock(mutex_);
    if (ended_ || superseded_) return false;
    return emit();
  }
  // Runs `finish` (the reader's last step: its entry removed, "closed" emitted) unless a newer
  // connection has taken the id: then the page has moved on and this one ends unheard.
  template <class Finish>
  void finish(Finish&& finish) {
    std::lock_guard lock(mutex_);
    if (!superseded_) finish();
  }

  // The sending side has closed: the connection ends when the grace has passed, if not before.
  void end_after_grace();
  // A newer connection has taken the id: the reader stops at once, the writer has the grace to
  // send what was queued.
  void supersede();
  // Shuts down both directions now; a reader that waits for its events to be taken stops.
  void end();

 private:
  // Under the lock: shuts down `how` on whichever descriptor is still open.
  void shutdown_locked(int how);

  const boost::asio::any_io_executor executor_;
  const std::chrono::steady_clock::duration close_grace_;
  const std::shared_ptr<DeliveryBudget> deliveries_;
  const StreamSlot slot_;
  std::mutex mutex_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool ended_ = false;
  bool superseded_ = false;
  bool grace_started_ = false;
};

}  // namespace qor::exitnode
