/*
 * Two steps of opening a stream are tested apart and then together: exit_candidates turns a host
 * and port into endpoints, and connect_first tries endpoints in order until one accepts. Lookups
 * run on an ExitNodeApp's pool, while direct connects run on a local io_context driven by run. The
 * last test goes through exit_open, so that both steps work on a real "localhost" lookup.
 */
#include "src/exitnode/exit_connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

namespace asio = boost::asio;

// Runs one connect step on `io` to its end; `io` outlives what it answers.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> step) {
  // Optional because T need not have a default value; it is filled inside the coroutine before
  // io.run() returns.
  std::optional<T> answer;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { answer.emplace(co_await std::move(step)); },
      asio::detached);
  io.run();
  // run() leaves the context stopped once its work is done. Without restart, the next step on the
  // same context would never start and its answer would stay empty.
  io.restart();
  return std::move(*answer);
}

// The candidates of (host, port), looked up as exit_open does, on the application's pool.
fw::Result<std::vector<tcp::endpoint>> candidates_of(const std::string& host, std::uint16_t port) {
  ExitNodeApp app;
  // get() blocks until the lookup has ended, so the application and the host string outlive the
  // coroutine that uses them.
  return asio::co_spawn(app.handle.executor(), exit_candidates(app.handle, host, port),
                        asio::use_future)
      .get();
}

tcp::endpoint loopback(const char* address, std::uint16_t port) {
  return {asio::ip::make_address(address), port};
}

// Binding a listener is the test: it throws where the machine has no ::1, and the probe is
// released on return.
bool has_ipv6_loopback() {
  try {
    PeerListener probe("::1");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(ExitConnect, LiteralsAreTheirOwnOnlyCandidate) {
  // Addresses are compared in parsed form, so the long spelling of ::1 must give the same endpoint
  // as the short one.
  const std::pair<const char*, const char*> literals[] = {
      {"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"0:0:0:0:0:0:0:1", "::1"}};
  for (const auto& [host, address] : literals) {
    const auto candidates = candidates_of(host, 4242);
    ASSERT_TRUE(candidates) << host << ": " << candidates.error();
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ(candidates->front(), loopback(address, 4242));
  }
}

TEST(ExitConnect, NamesGoToTheSystemResolver) {
  const auto candidates = candidates_of("localhost", 4242);
  ASSERT_TRUE(candidates) << candidates.error();
  ASSERT_FALSE(candidates->empty());
  for (const auto& candidate : *candidates) {
    EXPECT_TRUE(candidate.address().is_loopback());
    EXPECT_EQ(candidate.port(), 4242);
  }
  // Brackets belong to URLs, not to addresses or host names, and the .invalid domain is reserved
  // so that it never resolves.
  EXPECT_FALSE(candidates_of("[::1]", 4242));
  EXPECT_FALSE(candidates_of("qor-exitnode-test.invalid", 4242));
}

// The candidates are tried in order; one that refuses is passed over.
TEST(ExitConnect, TriesTheNextCandidateWhenOneRefuses) {
  asio::io_context io;
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  // Both orders are tried, so a fixed preference for one address family cannot pass. The listener
  // binds one address only, which leaves the same port on the other loopback to refuse.
  const struct {
    const char* refusing;
    const char* listening;
  } orders[] = {{"::1", "127.0.0.1"}, {"127.0.0.1", "::1"}};
  for (const auto& order : orders) {
    PeerListener listener(order.listening);
    const auto port = listener.port();
    auto socket =
        run(io, connect_first({loopback(order.refusing, port), loopback(order.listening, port)}));
    ASSERT_TRUE(socket) << order.refusing << " then " << order.listening << ": " << socket.error();
    EXPECT_EQ(socket->remote_endpoint(), loopback(order.listening, port));
    EXPECT_TRUE(listener.accept());
  }
}

TEST(ExitConnect, AnswersTheLastErrorOrThatThereWasNoAddress) {
  asio::io_context io;
  const auto port = refusing_port();
  const auto refused = run(io, connect_first({loopback("127.0.0.1", port)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Connection refused (os error 111)");
  // With no candidate there is no attempt and so no system error to pass on; the text has to be
  // connect_first's own.
  const auto none = run(io, connect_first({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not resolve to any address");
}

// With "localhost" resolving to both loopbacks, whichever the resolver gives first refuses and
// the stream is made to the other.
TEST(ExitConnect, LocalhostFallsBackToItsSecondAddress) {
  // Port 0 will do, as only the addresses and their order matter here; nothing connects to these
  // endpoints.
  const auto candidates = candidates_of("localhost", 0);
  ASSERT_TRUE(candidates);
  bool v4 = false, v6 = false;
  for (const auto& c : *candidates) (c.address().is_v6() ? v6 : v4) = true;
  if (!v4 || !v6 || !has_ipv6_loopback()) {
    GTEST_SKIP() << "localhost does not resolve to both ::1 and 127.0.0.1 here";
  }
  const bool first_is_v6 = candidates->front().address().is_v6();
  PeerListener listener(first_is_v6 ? "127.0.0.1" : "::1");

  ExitNodeApp app;
  ASSERT_EQ(
      app.call("exit_open", {{"stream", 1}, {"host", "localhost"}, {"port", listener.port()}}),
      "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  ASSERT_EQ(app.call("exit_write", {{"stream", 1}, {"data", base64("hi")}}), "null");
  EXPECT_EQ(peer->read_exactly(2), "hi");
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(1));
}

}  // namespace
}  // namespace qor::exitnode::testing
