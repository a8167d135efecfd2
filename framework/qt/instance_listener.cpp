/*
 * Accepts connections on a local socket and serves them from one thread that polls them all.
 * listen() makes the socket and the wake pipe before the object exists, so a failure there starts
 * no thread. serve() then gathers each connection's bytes until a line end or a close, decodes
 * them, passes the start to the handler and answers. The connections are local to serve(), so they
 * need no lock; the destructor talks to the thread only through the pipe and then joins it.
 */
#include "framework/qt/instance_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <vector>

#include "framework/core/dispatch/guard.hpp"

namespace qor::fw::qt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxConnections = 16;
constexpr auto kIdleLimit = std::chrono::seconds(5);
constexpr char kServed[] = "served\n";
constexpr char kRefused[] = "refused\n";

// One accepted connection: the bytes read so far, and the time at which further silence drops it.
struct Connection {
  UniqueFd fd;
  std::string received;
  Clock::time_point idle_until;
};

// The kernel supplies the peer's user id, so nothing the peer sends can change it. A failed query
// counts as another user.
bool from_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void answer(int fd, const char* text) {
  // A few bytes into an empty socket buffer: written whole, or the start has gone.
  [[maybe_unused]] const auto written = ::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> InstanceListener::listen(const std::string& path,
                                                                   OnStart on_start) {
  sockaddr_un address{};
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 bytes is the
  // longest taken.
  if (path.size() >= sizeof address.sun_path) return fail("the socket path is too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return fail(std::string("no socket: ") + std::strerror(errno));
  // Only the user may connect; the folder is the user's own as well.
  const mode_t old_mask = ::umask(077);
  const int bound =
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept at once, since later calls may overwrite errno before the message is built.
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return fail("cannot listen on " + path + ": " + std::strerror(bind_error));
  if (::listen(socket.get(), 64) != 0) {
    const int listen_error = errno;
    ::unlink(path.c_str());
    return fail("cannot listen on " + path + ": " + std::strerror(listen_error));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::unlink(path.c_str());
    return fail(std::string("no pipe: ") + std::strerror(errno));
  }
  return std::unique_ptr<InstanceListener>(new InstanceListener(
      path, std::move(socket), UniqueFd(wake[0]), UniqueFd(wake[1]), std::move(on_start)));
}

// The thread is declared last among the members and so is started last: serve() finds the
// descriptors and the handler already built.
InstanceListener::InstanceListener(std::string path, UniqueFd socket, UniqueFd wake_read,
                                   UniqueFd wake_write, OnStart on_start)
    : path_(std::move(path)),
      socket_(std::move(socket)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      on_start_(std::move(on_start)),
      thread_([this] { serve(); }) {}

InstanceListener::~InstanceListener() {
  // The name goes first, so a start from here on does not connect to a socket nobody reads.
  ::unlink(path_.c_str());
  const char stop = 0;
  // The byte makes the pipe readable, which ends serve() at its next poll even when no connection
  // is active. The join must come before the members are destroyed, because serve() uses them
  // until it returns.
  [[maybe_unused]] const auto written = ::write(wake_write_.get(), &stop, 1);
  thread_.join();
}

void InstanceListener::serve() {
  std::list<Connection> connections;
  std::vector<pollfd> watched;
  for (;;) {
    const auto now = Clock::now();
    watched.clear();
    watched.push_back({wake_read_.get(), POLLIN, 0});
    // poll skips a negative descriptor and reports no events for it. With 16 connections open new
    // ones thus stay in the backlog, while the entry keeps its place so that connections still
    // begin at index 2.
    watched.push_back({connections.size() < kMaxConnections ? socket_.get() : -1, POLLIN, 0});
    auto next_idle = now + kIdleLimit;
    for (const auto& connection : connections) {
      watched.push_back({connection.fd.get(), POLLIN, 0});
      next_idle = std::min(next_idle, connection.idle_until);
    }
    // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and spin until the limit
    // passed.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_idle - now).count();
    if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long>(wait, 0))) < 0 &&
        errno != EINTR) {
      return;
    }
    if (watched[0].revents != 0) return;
    // The list is walked in the order it was added to `watched`. The index advances for an erased
    // connection too, as its poll entry is still there.
    std::size_t index = 2;
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      auto& connection = *it;
      bool done = false;
      if (watched[index].revents != 0) {
        char buffer[64 * 1024];
        // One read per connection a round; poll reports any bytes left over again, so a long
        // message does not hold up the other connections.
        const auto got = ::read(connection.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
          connection.received.append(buffer, static_cast<std::size_t>(got));
          connection.idle_until = Clock::now() + kIdleLimit;
        }
        const auto end = connection.received.find('\n');
        // A start of an earlier version sends its list without the line end and closes: it is
        // served without an answer.
        const bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
        if (end != std::string::npos || closed) {
          // The line end must be the last byte received: "[]\n" is decoded, while "[]\nx" is
          // refused without decoding.
          const bool whole_line = end != std::string::npos && end + 1 == connection.received.size();
          std::optional<InstanceStart> start;
          if (whole_line || (closed && end == std::string::npos)) {
            start = decode_instance_start(std::string_view(connection.received).substr(0, end));
          }
          // Handed on before it is answered: a start told "served" is in the program's hands.
          const bool taken = start && run_guarded("second start handler", false,
                                                  [&] { return on_start_(std::move(*start)); });
          if (!closed) answer(connection.fd.get(), taken ? kServed : kRefused);
          done = true;
        } else if (connection.received.size() >= kMaxInstanceMessageBytes) {
          // Reached only while no line end has come. The limit counts the line end, so a message
          // already this long cannot be completed within it, and `received` stops growing.
          answer(connection.fd.get(), kRefused);
          done = true;
        }
      } else if (connection.idle_until <= Clock::now()) {
        done = true;
      }
      it = done ? connections.erase(it) : std::next(it);
    }
    // Accepted after the walk above: a connection added earlier would have no entry in `watched`
    // to be matched with.
    if (watched[1].revents & POLLIN) {
      UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (accepted.valid() && from_this_user(accepted.get())) {
        connections.push_back({std::move(accepted), {}, Clock::now() + kIdleLimit});
      }
    }
  }
}

}  // namespace qor::fw::qt
