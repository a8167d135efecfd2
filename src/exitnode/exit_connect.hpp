#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"

namespace qor::exitnode {

using tcp = boost::asio::ip::tcp;

inline constexpr const char* kNoAddress = "could not resolve to any address";

// The addresses to try for (host, port): an IPv4 literal or a bare IPv6 literal as it stands,
// anything else through the system resolver, in the resolver's order. A resolver failure answers
// its text. The resolver blocks, so it runs on the application's blocking pool.
boost::asio::awaitable<fw::Result<std::vector<tcp::endpoint>>> exit_candidates(
    fw::ApplicationHandle app, std::string host, std::uint16_t port);

// The first candidate that accepts a TCP connection, tried one after another. When all fail, the
// last attempt's error text; with no candidate at all, "could not resolve to any address".
boost::asio::awaitable<fw::Result<tcp::socket>> connect_first(
    std::vector<tcp::endpoint> candidates);

struct ConnectionHalves {
  tcp::socket read_half;
  tcp::socket write_half;
};

// Two socket objects on one connection, so that the reader and the writer never share one; the
// connection closes when both are released.
fw::Result<ConnectionHalves> split_connection(tcp::socket connection);

// The display text of an I/O error: for an operating-system error its message and number.
std::string io_error_text(const boost::system::error_code& error);

}  // namespace qor::exitnode
