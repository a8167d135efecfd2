#include "framework/qt/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "framework/qt/main_thread.hpp"

namespace qor::fw::qt {
namespace {

using Clock = std::chrono::steady_clock;

// How often a start looks again while the running program is starting or ending.
constexpr auto kLookAgain = std::chrono::milliseconds(25);

// Only in the user's private runtime folder: in a shared one (/tmp) another user could take the
// name first and receive this user's arguments.
Result<std::string> instance_base_path(const std::string& name) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return fail("there is no private runtime folder for its socket");
  return QDir(folder)
      .filePath(QString::fromStdString(name) + "-" + QString::number(::getuid()))
      .toStdString();
}

enum class HandOver {
  served,
  refused,
  not_listening,      // no socket, or nobody reads it: the program starts or ends
  closed_unanswered,  // the program stopped listening while it read: it ends
  unanswered,         // no answer by the deadline
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long>(left, 0));
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

HandOver hand_over(const std::string& path, std::string_view message, Clock::time_point deadline) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return HandOver::not_listening;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return HandOver::not_listening;
  // A full backlog (EAGAIN) is a program that is busy starting: looked at again like one absent.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return HandOver::not_listening;
  }
  while (!message.empty()) {
    if (!wait_for(socket.get(), POLLOUT, deadline)) return HandOver::unanswered;
    const auto sent = ::send(socket.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return HandOver::closed_unanswered;
    if (sent > 0) message.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string answer;
  while (answer.find('\n') == std::string::npos && answer.size() < 16) {
    if (!wait_for(socket.get(), POLLIN, deadline)) return HandOver::unanswered;
    char buffer[16];
    const auto got = ::read(socket.get(), buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
  }
  if (answer == "served\n") return HandOver::served;
  if (answer == "refused\n") return HandOver::refused;
  return HandOver::closed_unanswered;
}

std::size_t bytes_of(const InstanceStart& start) {
  std::size_t bytes = start.activation_token.size();
  for (const auto& arg : start.args) bytes += arg.size();
  return bytes;
}

}  // namespace

InstanceSocket::InstanceSocket(Deliver deliver, PostToMain post_to_main,
                               std::chrono::milliseconds answer_bound)
    : deliver_(std::move(deliver)),
      post_to_main_(std::move(post_to_main)),
      answer_bound_(answer_bound) {}

InstanceSocket::~InstanceSocket() {
  listener_.reset();
}

Result<InstanceRole> InstanceSocket::acquire(const std::string& name, const InstanceStart& start) {
  const auto base = instance_base_path(name);
  if (!base) return fail(base.error());
  const std::string lock_path = *base + ".lock";
  const std::string socket_path = *base + ".instance";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return fail("cannot open " + lock_path + ": " + std::strerror(errno));
  const std::string message = encode_instance_start(start);
  const auto deadline = Clock::now() + answer_bound_;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      lock_ = std::move(lock);
      // Whoever made a socket here no longer holds the lock: it is gone.
      ::unlink(socket_path.c_str());
      auto listener = InstanceListener::listen(
          socket_path, [this](InstanceStart other) { return on_start(other); });
      if (!listener) return fail(listener.error());
      listener_ = std::move(*listener);
      return InstanceRole::first;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail("cannot lock " + lock_path + ": " + std::strerror(errno));
    }
    if (message.size() > kMaxInstanceMessageBytes) return InstanceRole::turned_away;
    switch (hand_over(socket_path, message, deadline)) {
      case HandOver::served:
        return InstanceRole::handed_over;
      case HandOver::refused:
        return InstanceRole::turned_away;
      case HandOver::unanswered:
        return InstanceRole::not_responding;
      case HandOver::not_listening:
      case HandOver::closed_unanswered:
        break;
    }
    if (Clock::now() + kLookAgain >= deadline) return InstanceRole::not_responding;
    std::this_thread::sleep_for(kLookAgain);
  }
}

bool InstanceSocket::on_start(InstanceStart start) {
  const std::size_t bytes = bytes_of(start);
  std::lock_guard lock(mutex_);
  // Judged by what is held, not by how many starts came: a main thread that is busy for long
  // keeps what was handed over until it can serve it, up to the bound.
  if (released_ || *pending_bytes_ + bytes > kMaxPendingStartBytes) return false;
  *pending_bytes_ += bytes;
  if (!delivering_) {
    held_.push_back(std::move(start));
    return true;
  }
  post_to_main_(
      [deliver = deliver_, pending = pending_bytes_, bytes, start = std::move(start)]() mutable {
        deliver(std::move(start));
        *pending -= bytes;
      });
  return true;
}

void InstanceSocket::start_delivering() {
  assert_main_thread();
  std::vector<InstanceStart> held;
  {
    std::lock_guard lock(mutex_);
    if (released_ || delivering_) return;
    delivering_ = true;
    held = std::exchange(held_, {});
  }
  for (auto& start : held) {
    const std::size_t bytes = bytes_of(start);
    deliver_(std::move(start));
    *pending_bytes_ -= bytes;
  }
}

void InstanceSocket::release() {
  assert_main_thread();
  listener_.reset();
  std::lock_guard lock(mutex_);
  released_ = true;
  for (const auto& start : held_) *pending_bytes_ -= bytes_of(start);
  held_.clear();
}

}  // namespace qor::fw::qt
