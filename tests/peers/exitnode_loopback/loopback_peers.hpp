#pragma once

// Loopback TCP peers for the exit node's tests and benchmark.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace qor::exitnode::testing {

// One accepted loopback connection, driven step by step from the test with blocking calls that
// give up after a generous time.
class PeerSocket {
 public:
  explicit PeerSocket(int fd) : fd_(fd) {}
  PeerSocket(PeerSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PeerSocket& operator=(PeerSocket&&) = delete;
  ~PeerSocket() { close(); }

  void send(std::string_view bytes);
  // Exactly `count` bytes, or nothing when they did not come in time or the stream ended first.
  std::optional<std::string> read_exactly(std::size_t count);
  // Everything up to the relay's FIN, or nothing when it did not come in time.
  std::optional<std::string> read_to_end();
  // How the relay ended the connection, past whatever bytes come before: a FIN, a reset (RST), or
  // neither in time.
  enum class Ending { fin, reset, none };
  Ending read_ending();
  void shutdown_send();
  // Closes with a reset (RST) instead of a FIN.
  void reset();
  void close();

 private:
  bool wait_readable();
  int fd_;
};

// A listening socket on a loopback address.
class PeerListener {
 public:
  explicit PeerListener(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~PeerListener();
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection; nothing when none came in time.
  std::optional<PeerSocket> accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// An echo server on 127.0.0.1 with a thread of its own: sends back what it reads and, when the
// relay shuts down its direction, shuts down its own and closes.
class EchoPeer {
 public:
  EchoPeer();
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A port on `address` where nothing listens (connections are refused).
std::uint16_t refusing_port(const std::string& address = "127.0.0.1");

}  // namespace qor::exitnode::testing
