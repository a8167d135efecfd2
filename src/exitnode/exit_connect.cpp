/*
 * Turns a host and port into a connected TCP socket and then into two socket objects for it. The
 * steps run in order: exit_candidates yields endpoints from a literal or the resolver,
 * connect_first tries them in turn, and split_connection duplicates the winner's descriptor. The
 * failures handled here travel as text in the result, and a raw descriptor is closed by hand until
 * a socket object has taken it over.
 */
#include "src/exitnode/exit_connect.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "framework/core/async/task_pool.hpp"

namespace qor::exitnode {
namespace {

namespace asio = boost::asio;

using Candidates = fw::Result<std::vector<tcp::endpoint>>;

std::string os_error_text(int error) {
  return io_error_text(boost::system::error_code(error, boost::system::system_category()));
}

std::optional<tcp::endpoint> literal_endpoint(const std::string& host, std::uint16_t port) {
  boost::system::error_code error;
  if (const auto v4 = asio::ip::make_address_v4(host, error); !error)
    return tcp::endpoint(v4, port);
  // A scope suffix ("%eth0") is not part of a bare literal: such names go to the resolver.
  if (host.find('%') != std::string::npos) return std::nullopt;
  if (const auto v6 = asio::ip::make_address_v6(host, error); !error)
    return tcp::endpoint(v6, port);
  return std::nullopt;
}

Candidates resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type, and each would be
  // tried again.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    // EAI_SYSTEM only says that the cause is in errno, so errno is read before another call can
    // change it.
    return fw::fail(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(::gai_strerror(rc)));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<tcp::endpoint> endpoints;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    // The lookup names no service, so the port has to be filled in after the address bytes are
    // copied.
    endpoint.port(port);
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

// A socket that a child process never inherits.
fw::Result<tcp::socket> open_socket(const asio::any_io_executor& executor, const tcp& protocol) {
  // Close-on-exec is set as the socket is created, leaving no gap in which another thread's fork
  // and exec could inherit it.
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fw::fail(os_error_text(errno));
  tcp::socket socket(executor);
  boost::system::error_code error;
  // The socket object owns the descriptor only once assign succeeds; on failure it still has to be
  // closed here.
  socket.assign(protocol, fd, error);
  if (error) {
    ::close(fd);
    return fw::fail(io_error_text(error));
  }
  return socket;
}

}  // namespace

asio::awaitable<Candidates> exit_candidates(fw::ApplicationHandle app, std::string host,
                                            std::uint16_t port) {
  // The parsers and the resolver read C strings: a NUL would cut the name short and make it
  // another one.
  if (host.find('\0') != std::string::npos) co_return fw::fail("data provided contains a nul byte");
  if (auto literal = literal_endpoint(host, port)) co_return std::vector<tcp::endpoint>{*literal};

  // The resolver blocks: it runs on the blocking pool. Named steps, so that no temporary spans the
  // suspension (GCC 12 destroys such temporaries wrongly).
  auto lookup = [host = std::move(host), port] { return resolve_host(host, port); };
  const auto blocking = app.blocking_executor(fw::BlockingKind::HostLookups);
  auto resolving = fw::run_blocking(blocking, std::move(lookup));
  Candidates resolved = co_await std::move(resolving);
  co_return resolved;
}

asio::awaitable<fw::Result<tcp::socket>> connect_first(std::vector<tcp::endpoint> candidates) {
  const auto executor = co_await asio::this_coro::executor;
  // Stays as it is when the list is empty, since no attempt replaces it.
  std::string last_error = kNoAddress;
  for (const auto& candidate : candidates) {
    // Each candidate gets a fresh socket: the address family may differ, and a failed one closes
    // at the end of its pass.
    auto socket = open_socket(executor, candidate.protocol());
    if (!socket) {
      last_error = socket.error();
      continue;
    }
    // The error arrives as a value instead of an exception, so a refused address leads on to the
    // next one.
    auto [error] = co_await socket->async_connect(candidate, asio::as_tuple(asio::use_awaitable));
    if (!error) co_return std::move(*socket);
    last_error = io_error_text(error);
  }
  co_return fw::fail(last_error);
}

fw::Result<ConnectionHalves> split_connection(tcp::socket connection) {
  boost::system::error_code error;
  // Read for its protocol: assign below must be told whether the descriptor is IPv4 or IPv6.
  const auto local = connection.local_endpoint(error);
  if (error) return fw::fail(io_error_text(error));
  // Both descriptors name the same open socket: closing one leaves the other working, but a
  // shutdown or the non-blocking flag set through either applies to both.
  const int fd = ::fcntl(connection.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fw::fail(os_error_text(errno));
  tcp::socket write_half(connection.get_executor());
  write_half.assign(local.protocol(), fd, error);
  if (error) {
    ::close(fd);
    return fw::fail(io_error_text(error));
  }
  return ConnectionHalves{std::move(connection), std::move(write_half)};
}

std::string io_error_text(const boost::system::error_code& error) {
  // Only system errors carry a number worth showing: on Linux, 111 gives "Connection refused (os
  // error 111)". Errors of other categories, such as end of file, give the message alone.
  if (error.category() == boost::system::system_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace qor::exitnode
