/*
 * Gives tests real TCP endpoints on both sides of a relay. PeerListener binds a port and hands
 * each accepted descriptor to a PeerSocket, which the test drives with blocking calls, polling
 * before each receive. EchoPeer needs no driving: its own thread runs an io_context where one
 * coroutine accepts and starts an echo coroutine per connection.
 */
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <vector>

namespace qor::exitnode::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kPollMillis = 30'000;

asio::awaitable<void> echo(tcp::socket socket) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto [error, read] =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // End of stream also arrives here as an error value, since as_tuple returns errors instead of
    // throwing, so a normal finish leads to the shutdown below.
    if (error || read == 0) break;
    auto [write_error, written] = co_await asio::async_write(
        socket, asio::buffer(buffer.data(), read), asio::as_tuple(asio::use_awaitable));
    if (write_error) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Holds the acceptor by reference, so the acceptor must outlive this coroutine.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), echo(std::move(socket)), asio::detached);
  }
}

}  // namespace

void PeerSocket::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("peer send failed");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// A hang-up or socket error also makes poll return 1, so the following recv reports it. The limit
// applies to each wait, not to a whole read: bytes that trickle in restart it.
bool PeerSocket::wait_readable() {
  pollfd ready{fd_, POLLIN, 0};
  return ::poll(&ready, 1, kPollMillis) == 1;
}

std::optional<std::string> PeerSocket::read_exactly(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    if (!wait_readable()) return std::nullopt;
    const auto read = ::recv(fd_, bytes.data() + got, count - got, 0);
    if (read <= 0) return std::nullopt;
    got += static_cast<std::size_t>(read);
  }
  return bytes;
}

std::optional<std::string> PeerSocket::read_to_end() {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    if (!wait_readable()) return std::nullopt;
    const auto read = ::recv(fd_, buffer, sizeof buffer, 0);
    if (read < 0) return std::nullopt;
    if (read == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(read));
  }
}

PeerSocket::Ending PeerSocket::read_ending() {
  char buffer[64 * 1024];
  for (;;) {
    if (!wait_readable()) return Ending::none;
    const auto read = ::recv(fd_, buffer, sizeof buffer, 0);
    if (read == 0) return Ending::fin;
    // Positive counts fall through and are discarded, so the loop reaches the ending behind any
    // pending data.
    if (read < 0) return errno == ECONNRESET ? Ending::reset : Ending::none;
  }
}

void PeerSocket::shutdown_send() {
  ::shutdown(fd_, SHUT_WR);
}

void PeerSocket::reset() {
  // Lingering on with zero seconds makes close drop unsent data and send RST. It must be set
  // before the close.
  const linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

void PeerSocket::close() {
  // Storing -1 makes a second close, or the destructor after reset() or a move, do nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

PeerListener::PeerListener(const std::string& address, std::uint16_t port) {
  const auto ip = asio::ip::make_address(address);
  const tcp::endpoint wanted(ip, port);
  fd_ = ::socket(ip.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Must precede bind; it keeps an IPv6 listener off the IPv4 side of the port.
  if (ip.is_v6()) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (fd_ < 0 || ::bind(fd_, wanted.data(), static_cast<socklen_t>(wanted.size())) != 0 ||
      ::listen(fd_, 128) != 0) {
    throw std::runtime_error("cannot listen on " + address);
  }
  tcp::endpoint bound;
  socklen_t size = static_cast<socklen_t>(bound.capacity());
  ::getsockname(fd_, bound.data(), &size);
  // Trims the endpoint to the address length the kernel wrote, which differs between IPv4 and
  // IPv6.
  bound.resize(size);
  // With a requested port of 0, this is the one the kernel chose.
  port_ = bound.port();
}

PeerListener::~PeerListener() {
  ::close(fd_);
}

std::optional<PeerSocket> PeerListener::accept() {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, kPollMillis) != 1) return std::nullopt;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return PeerSocket(fd);
}

EchoPeer::EchoPeer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(io_, accept_loop(acceptor_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

EchoPeer::~EchoPeer() {
  // Stopping makes run() return even with connections open; the join then ends the thread's use of
  // the members before they are destroyed.
  io_.stop();
  thread_.join();
}

std::uint16_t refusing_port(const std::string& address) {
  // The kernel picked this port as free; once its listener is gone, connecting to it is refused.
  return PeerListener(address).port();
}

}  // namespace qor::exitnode::testing
