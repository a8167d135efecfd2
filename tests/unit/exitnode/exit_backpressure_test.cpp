#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "src/exitnode/delivery_budget.hpp"
#include "src/exitnode/exit_stream_tasks.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The text of the "data" event of one full read: its base64 and the record around it.
constexpr std::size_t kLargestEventText = kReadBufferBytes / 3 * 4 + 64;

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A peer that sends everything it is given from a thread of its own, as fast as the relay takes
// it; a relay that closes the connection ends the sending.
class FloodingPeer {
 public:
  FloodingPeer(PeerSocket socket, std::string bytes)
      : socket_(std::move(socket)), thread_([this, bytes = std::move(bytes)] {
          try {
            socket_.send(bytes);
            socket_.shutdown_send();
          } catch (const std::exception&) {
            cut_off_ = true;
          }
        }) {}
  ~FloodingPeer() { finish(); }

  void finish() {
    if (thread_.joinable()) thread_.join();
    socket_.close();
  }
  bool cut_off() const { return cut_off_; }

 private:
  PeerSocket socket_;
  std::atomic<bool> cut_off_{false};
  std::thread thread_;
};

std::size_t page_text_bytes(const ExitNodeApp& app, std::uint32_t stream) {
  std::size_t total = 0;
  for (const auto& text : app.page_texts(stream)) total += text.size();
  return total;
}

// Waits until the pages have been sent at least the bound of undelivered text for the stream.
bool wait_until_at_bound(const ExitNodeApp& app, std::uint32_t stream) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (page_text_bytes(app, stream) < kUndeliveredBoundBytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::size_t bytes_read(const ExitNodeApp& app, std::uint32_t stream) {
  return app.events.bytes_of(stream).size();
}

// Waits for the stream's "closed" for as long as its events keep coming: a loaded machine may take
// longer than any fixed limit over the whole stream, while a stalled stream fails after one.
bool wait_for_closed_while_events_come(const ExitNodeApp& app, std::uint32_t stream) {
  std::size_t seen = 0;
  for (;;) {
    bool closed = false;
    std::size_t now = 0;
    const bool moved = app.events.wait_until([&](const std::vector<SeenEvent>& events) {
      now = events.size();
      closed = std::any_of(events.begin(), events.end(), [&](const SeenEvent& e) {
        return e.stream == stream && e.kind == "closed";
      });
      return closed || now != seen;
    });
    if (!moved) return false;
    if (closed) return true;
    seen = now;
  }
}

// A peer far faster than the pages: the relay reads no further than the bound while nothing is
// delivered, and once deliveries flow the whole stream arrives in order.
TEST(ExitBackpressure, ReadingWaitsForThePagesAndThenTheWholeStreamArrives) {
  ExitNodeApp app;
  app.platform->hold_deliveries();
  PeerListener listener;
  ASSERT_EQ(
      app.call("exit_open", {{"stream", 4}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
      "null");
  auto socket = listener.accept();
  ASSERT_TRUE(socket);
  const auto sent = random_bytes(4 * kUndeliveredBoundBytes, 4);
  FloodingPeer peer(std::move(*socket), sent);

  ASSERT_TRUE(wait_until_at_bound(app, 4));
  // Time for a reader that ignored the bound to run far past it.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(page_text_bytes(app, 4), kUndeliveredBoundBytes + kLargestEventText);
  EXPECT_LE(bytes_read(app, 4), kUndeliveredBoundBytes + kReadBufferBytes);

  app.platform->release_deliveries();
  ASSERT_TRUE(wait_for_closed_while_events_come(app, 4));
  peer.finish();
  EXPECT_FALSE(peer.cut_off());
  EXPECT_TRUE(app.events.bytes_of(4) == sent);
  EXPECT_EQ(app.page_texts(4).back(), R"({"stream":4,"kind":"closed"})");
}

// A reset ends a reader that waits on pages that take nothing, and frees its connection; the
// deliveries reported afterwards find nothing to give back to.
TEST(ExitBackpressure, ResetEndsAReaderThatWaitsForDeliveries) {
  ExitNodeApp app;
  PeerListener listener;
  // The pool's reactor opens its own descriptors with the first socket: let it exist first.
  { boost::asio::ip::tcp::socket warm_up(app.handle.executor()); }
  const auto before = open_descriptors();
  app.platform->hold_deliveries();
  ASSERT_EQ(
      app.call("exit_open", {{"stream", 6}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
      "null");
  auto socket = listener.accept();
  ASSERT_TRUE(socket);
  FloodingPeer peer(std::move(*socket), random_bytes(16 * kMiB, 6));
  ASSERT_TRUE(wait_until_at_bound(app, 6));

  EXPECT_EQ(app.call("exit_reset"), "null");
  ASSERT_TRUE(app.events.wait_for_closed(6));
  peer.finish();
  EXPECT_TRUE(peer.cut_off());
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (open_descriptors() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(open_descriptors(), before);
  app.platform->release_deliveries();
  EXPECT_EQ(app.events.closed_count(6), 1u);
}

// A closed stream whose reader waits on pages that take nothing is cut once nothing has moved for
// the idle time: the reader stops waiting, the page gets "error" and "closed", the connection's
// descriptors close, and the deliveries reported afterwards find nothing to give back to.
TEST(ExitBackpressure, AClosedStreamWhosePagesTakeNothingIsCutOnceIdle) {
  ExitNodeApp app(ExitLimits{.idle_time = 300ms});
  PeerListener listener;
  { boost::asio::ip::tcp::socket warm_up(app.handle.executor()); }
  const auto before = open_descriptors();
  app.platform->hold_deliveries();
  ASSERT_EQ(
      app.call("exit_open", {{"stream", 7}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
      "null");
  auto socket = listener.accept();
  ASSERT_TRUE(socket);
  FloodingPeer peer(std::move(*socket), random_bytes(16 * kMiB, 7));
  ASSERT_TRUE(wait_until_at_bound(app, 7));

  EXPECT_EQ(app.call("exit_close", {{"stream", 7}}), "null");
  ASSERT_TRUE(app.events.wait_for_closed(7));
  peer.finish();
  EXPECT_TRUE(peer.cut_off());
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (open_descriptors() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(open_descriptors(), before);
  app.platform->release_deliveries();
  EXPECT_EQ(app.events.closed_count(7), 1u);
  const auto events = app.events.of_stream(7);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, "error");
}

// A page sink that hands the pages every event, but one of them the pages let go unread (their
// document gone, their window closed), or its report is lost unrun.
class SinkThatLosesAnEvent : public fw::testing::FakePlatform {
 public:
  SinkThatLosesAnEvent(std::size_t lost, bool reported) : lost_(lost), reported_(reported) {}
  fw::Result<void> emit_to_pages_then(const std::string& name, const std::string& payload,
                                      std::function<void(bool handled)> taken) override {
    if (seen_++ != lost_) return FakePlatform::emit_to_pages_then(name, payload, taken);
    auto emitted = emit_to_pages(name, payload);
    if (emitted && reported_) taken(false);
    return emitted;
  }

 private:
  const std::size_t lost_;
  const bool reported_;
  std::atomic<std::size_t> seen_{0};
};

// An event that never reached the pages ends its stream: nothing of the stream comes after it but
// "error" and "closed", and the peer gets a reset, rather than the stream going on with a hole in
// it.
TEST(ExitBackpressure, AnEventThatNeverReachedThePagesEndsTheStream) {
  for (const bool reported : {true, false}) {
    SCOPED_TRACE(reported ? "let go unread" : "report lost");
    ExitNodeApp app(std::make_shared<SinkThatLosesAnEvent>(2, reported));
    PeerListener listener;
    ASSERT_EQ(
        app.call("exit_open", {{"stream", 8}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
        "null");
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    for (int read = 0; read < 3; ++read) {
      peer->send("part " + std::to_string(read));
      ASSERT_TRUE(app.events.wait_for_bytes(8, 6 * (read + 1)));
    }
    ASSERT_TRUE(app.events.wait_for_closed(8));
    EXPECT_EQ(peer->read_ending(), PeerSocket::Ending::reset);
    const auto events = app.events.of_stream(8);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3].kind, "error");
    EXPECT_EQ(events.back().kind, "closed");
    EXPECT_EQ(app.events.bytes_of(8), "part 0part 1part 2");
    EXPECT_EQ(app.call("exit_write", {{"stream", 8}, {"data", base64("x")}}),
              "error: no such stream");
  }
}

}  // namespace
}  // namespace qor::exitnode::testing
