#include "src/exitnode/stream_connection.hpp"

#include <sys/socket.h>

#include "framework/core/async/task_pool.hpp"

namespace qor::exitnode {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> end_when_grace_passes(std::weak_ptr<StreamConnection> connection,
                                            std::chrono::steady_clock::duration grace) {
  co_await fw::sleep_for(grace);
  if (const auto alive = connection.lock()) alive->end();
}

}  // namespace

StreamConnection::StreamConnection(const asio::any_io_executor& executor,
                                   std::chrono::steady_clock::duration close_grace, StreamSlot slot)
    : executor_(executor),
      close_grace_(close_grace),
      deliveries_(std::make_shared<DeliveryBudget>(executor)),
      slot_(std::move(slot)) {}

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

void StreamConnection::shutdown_locked(int how) {
  // Either descriptor shuts down the one connection behind both.
  const int fd = read_fd_ >= 0 ? read_fd_ : write_fd_;
  if (fd >= 0) ::shutdown(fd, how);
}

void StreamConnection::end_after_grace() {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || std::exchange(grace_started_, true)) return;
  }
  fw::spawn_task(executor_, end_when_grace_passes(weak_from_this(), close_grace_));
}

void StreamConnection::supersede() {
  {
    std::lock_guard lock(mutex_);
    superseded_ = true;
    if (read_fd_ >= 0) ::shutdown(read_fd_, SHUT_RD);
  }
  deliveries_->end();
  end_after_grace();
}

void StreamConnection::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    shutdown_locked(SHUT_RDWR);
  }
  deliveries_->end();
}

}  // namespace qor::exitnode
