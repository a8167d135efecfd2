#include "src/exitnode/stream_connection.hpp"

#include <sys/socket.h>

#include <algorithm>

#include "framework/core/async/task_pool.hpp"

namespace qor::exitnode {

namespace asio = boost::asio;

namespace {

// Holds the connection weakly: one that has ended is gone at the next look.
asio::awaitable<void> cut_when_idle(std::weak_ptr<StreamConnection> connection) {
  for (;;) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (const auto alive = connection.lock()) deadline = alive->idle_deadline();
    if (!deadline) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= *deadline) break;
    co_await fw::sleep_for(*deadline - now);
  }
  if (const auto alive = connection.lock()) alive->cut();
}

}  // namespace

StreamConnection::StreamConnection(const asio::any_io_executor& executor,
                                   std::chrono::steady_clock::duration idle_time, StreamSlot slot)
    : executor_(executor),
      idle_time_(idle_time),
      deliveries_(std::make_shared<DeliveryBudget>(executor)),
      slot_(std::move(slot)),
      last_read_(now_ticks()),
      last_written_(now_ticks()) {}

void StreamConnection::track(int read_fd, int write_fd) {
  std::lock_guard lock(mutex_);
  read_fd_ = read_fd;
  write_fd_ = write_fd;
}

void StreamConnection::release_reader(asio::ip::tcp::socket& read_half) {
  boost::system::error_code ignored;
  std::lock_guard lock(mutex_);
  read_fd_ = -1;
  read_half.close(ignored);
}

void StreamConnection::release_writer(asio::ip::tcp::socket& write_half) {
  boost::system::error_code ignored;
  std::lock_guard lock(mutex_);
  write_fd_ = -1;
  write_half.close(ignored);
}

void StreamConnection::reset_locked() {
  // Either descriptor reaches the one connection behind both. Disconnecting it sends the peer a
  // reset rather than a FIN, and wakes the reader and the writer with an error, while the
  // descriptors stay theirs to close.
  const int fd = read_fd_ >= 0 ? read_fd_ : write_fd_;
  if (fd < 0) return;
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd, &unspecified, sizeof unspecified);
}

std::optional<std::chrono::steady_clock::time_point> StreamConnection::idle_deadline() {
  bool writing = false;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || (read_fd_ < 0 && write_fd_ < 0)) return std::nullopt;
    writing = write_fd_ >= 0;
  }
  const auto written = last_written_.load(std::memory_order_relaxed);
  // While queued bytes are still going out, only the peer taking them counts: a peer that sends
  // but never reads does not hold them for ever.
  const auto last =
      writing ? written : std::max(written, last_read_.load(std::memory_order_relaxed));
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last)) +
         idle_time_;
}

void StreamConnection::watch_idle() {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || std::exchange(watching_, true)) return;
  }
  // Idle time counts from the close, not from the last byte before it.
  note_written();
  fw::spawn_task(executor_, cut_when_idle(weak_from_this()));
}

void StreamConnection::supersede() {
  {
    std::lock_guard lock(mutex_);
    superseded_ = true;
    if (read_fd_ >= 0) ::shutdown(read_fd_, SHUT_RD);
  }
  deliveries_->end();
  watch_idle();
}

void StreamConnection::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    reset_locked();
  }
  deliveries_->end();
}

void StreamConnection::cut() {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = cut_ = true;
    // A writer that waits on a peer that takes nothing wakes to a failed write and frees the
    // queue.
    reset_locked();
  }
  deliveries_->end();
}

}  // namespace qor::exitnode
