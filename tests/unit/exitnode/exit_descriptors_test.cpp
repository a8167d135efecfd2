#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

constexpr auto kIdle = 300ms;

std::string open(ExitNodeApp& app, std::uint32_t stream, std::uint16_t port,
                 const std::string& window = "main") {
  return app.call("exit_open", {{"stream", stream}, {"host", "127.0.0.1"}, {"port", port}}, window);
}

// Peers that neither read, nor send, nor close: closing or resetting their streams ends each with
// one "closed" event and leaves none of the relay's descriptors open; the peers see the FIN of a
// close, and the reset of a reset.
TEST(ExitDescriptors, CloseAndResetFreeTheDescriptorsOfPeersThatNeverClose) {
  constexpr std::uint32_t kStreams = 50;
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "exit_reset" : "exit_close");
    ExitNodeApp app(ExitLimits{.idle_time = kIdle});
    PeerListener listener;
    // The pool's reactor opens its own descriptors with the first socket: let it exist first.
    { boost::asio::ip::tcp::socket warm_up(app.handle.executor()); }
    const std::size_t before = open_descriptors().size();
    std::vector<PeerSocket> peers;
    for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
      ASSERT_EQ(open(app, stream, listener.port()), "null");
      auto peer = listener.accept();
      ASSERT_TRUE(peer);
      peers.push_back(std::move(*peer));
    }
    ASSERT_EQ(app.call("exit_write", {{"stream", 0}, {"data", base64("last words")}}), "null");

    if (reset) {
      EXPECT_EQ(app.call("exit_reset"), "null");
    } else {
      for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
        EXPECT_EQ(app.call("exit_close", {{"stream", stream}}), "null");
      }
    }
    for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
      ASSERT_TRUE(app.events.wait_for_closed(stream)) << stream;
    }
    // Only the peers' own descriptors are left.
    EXPECT_TRUE(wait_for_descriptor_count(before + kStreams))
        << open_descriptors().size() << " open, " << before << " before";
    for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
      EXPECT_EQ(app.events.closed_count(stream), 1u) << stream;
    }
    const auto ending = reset ? PeerSocket::Ending::reset : PeerSocket::Ending::fin;
    EXPECT_EQ(peers[0].read_exactly(10), "last words");
    EXPECT_EQ(peers[0].read_ending(), ending);
    EXPECT_EQ(peers[1].read_ending(), ending);
  }
}

// A window may hold only so many connections, whatever state they are in; other windows have
// limits of their own, a failed open holds nothing, and a connection's slot comes back once it has
// ended.
TEST(ExitDescriptors, AWindowHoldsAtMostItsLimitOfStreams) {
  ExitNodeApp app(ExitLimits{.streams_per_window = 4, .idle_time = kIdle});
  PeerListener listener;
  std::vector<PeerSocket> peers;
  EXPECT_EQ(
      app.call("exit_open", {{"stream", 0}, {"host", "127.0.0.1"}, {"port", refusing_port()}}),
      "error: Connection refused (os error 111)");
  for (std::uint32_t stream = 0; stream < 4; ++stream) {
    ASSERT_EQ(open(app, stream, listener.port()), "null");
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    peers.push_back(std::move(*peer));
  }
  const std::size_t descriptors = open_descriptors().size();
  EXPECT_EQ(open(app, 4, listener.port()), "error: too many open streams in this window");
  // Opening an id again needs a slot too: the older connection holds its own until it has ended.
  EXPECT_EQ(open(app, 3, listener.port()), "error: too many open streams in this window");
  EXPECT_EQ(open_descriptors().size(), descriptors);
  EXPECT_EQ(app.call("exit_write", {{"stream", 3}, {"data", base64("open")}}), "null");
  EXPECT_EQ(peers[3].read_exactly(4), "open");

  ASSERT_EQ(open(app, 5, listener.port(), "aux-1"), "null");
  auto other_window_peer = listener.accept();
  ASSERT_TRUE(other_window_peer);

  // A closed stream still counts until its peer closes or it has idled.
  EXPECT_EQ(app.call("exit_close", {{"stream", 0}}), "null");
  EXPECT_EQ(open(app, 6, listener.port()), "error: too many open streams in this window");
  ASSERT_TRUE(app.events.wait_for_closed(0));
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  do {
    std::this_thread::sleep_for(5ms);
    answer = open(app, 6, listener.port());
  } while (answer != "null" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(answer, "null");
  auto late_peer = listener.accept();
  ASSERT_TRUE(late_peer);

  EXPECT_EQ(app.call("exit_reset"), "null");
  for (const std::uint32_t stream : {1u, 2u, 3u, 5u, 6u}) {
    ASSERT_TRUE(app.events.wait_for_closed(stream)) << stream;
  }
}

}  // namespace
}  // namespace qor::exitnode::testing
