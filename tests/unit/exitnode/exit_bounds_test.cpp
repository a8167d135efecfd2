#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "framework/core/async/descriptor_limit.hpp"
#include "src/exitnode/chunk_queue.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

std::string open(ExitNodeApp& app, std::uint32_t stream, std::uint16_t port,
                 const std::string& window = "main") {
  return app.call("exit_open", {{"stream", stream}, {"host", "127.0.0.1"}, {"port", port}}, window);
}

std::vector<std::string> kinds_of(const std::vector<SeenEvent>& events) {
  std::vector<std::string> kinds;
  for (const auto& e : events) {
    if (kinds.empty() || kinds.back() != e.kind || e.kind != "data") kinds.push_back(e.kind);
  }
  return kinds;
}

TEST(ExitBounds, AllWindowsTogetherHoldAQuarterOfTheDescriptorLimit) {
  const auto limit = fw::descriptor_limit();
  ASSERT_TRUE(limit);
  EXPECT_EQ(streams_per_process_from_descriptor_limit(), limit->soft / 8);
  EXPECT_EQ(ExitLimits{}.streams_per_process, limit->soft / 8);
}

// Past the program's limit every window is refused, whatever it holds itself; a stream that has
// ended gives its place back to any window.
TEST(ExitBounds, StreamsOfAllWindowsStayWithinTheProgramsLimit) {
  ExitNodeApp app(ExitLimits{.streams_per_window = 3, .streams_per_process = 5});
  PeerListener listener;
  std::vector<PeerSocket> peers;
  const auto open_and_accept = [&](std::uint32_t stream, const std::string& window) {
    ASSERT_EQ(open(app, stream, listener.port(), window), "null") << stream;
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    peers.push_back(std::move(*peer));
  };
  for (std::uint32_t stream = 0; stream < 3; ++stream) open_and_accept(stream, "main");
  EXPECT_EQ(open(app, 3, listener.port()), "error: too many open streams in this window");
  open_and_accept(10, "aux-1");
  open_and_accept(11, "aux-2");
  EXPECT_EQ(open(app, 12, listener.port(), "aux-1"), "error: too many open streams in all windows");
  EXPECT_EQ(open(app, 20, listener.port(), "aux-3"), "error: too many open streams in all windows");

  peers[0].close();
  ASSERT_TRUE(app.events.wait_for_closed(0));
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  do {
    std::this_thread::sleep_for(5ms);
    answer = open(app, 20, listener.port(), "aux-3");
  } while (answer != "null" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(answer, "null");
  auto late_peer = listener.accept();
  ASSERT_TRUE(late_peer);
  EXPECT_EQ(app.call("exit_reset"), "null");
  for (const std::uint32_t stream : {1u, 2u, 10u, 11u, 20u}) {
    ASSERT_TRUE(app.events.wait_for_closed(stream)) << stream;
  }
}

// The streams of a window that closes are cut: their peers get a reset, the pages "error" before
// "closed", what they queued is freed and their places come back; other windows' streams go on.
TEST(ExitBounds, TheStreamsOfAClosedWindowAreCut) {
  ExitNodeApp app(ExitLimits{.streams_per_window = 2});
  PeerListener listener;
  std::vector<PeerSocket> peers;
  for (const auto& [stream, window] : {std::pair{1u, "aux-1"}, {2u, "aux-1"}, {3u, "main"}}) {
    ASSERT_EQ(open(app, stream, listener.port(), window), "null") << stream;
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    peers.push_back(std::move(*peer));
  }
  const std::string chunk(1024 * 1024, 'q');
  for (int write = 0; write < 12; ++write) {
    app.call_async("exit_write", {{"stream", 1}, {"data", base64(chunk)}}, [](auto&&) {});
  }
  fw::WindowEvent destroyed{fw::WindowEventKind::Destroyed};
  app.platform->host().window_event("aux-1", destroyed);
  for (const std::uint32_t stream : {1u, 2u}) {
    ASSERT_TRUE(app.events.wait_for_closed(stream)) << stream;
    EXPECT_EQ(kinds_of(app.events.of_stream(stream)),
              (std::vector<std::string>{"error", "closed"}));
    EXPECT_EQ(peers[stream - 1].read_ending(), PeerSocket::Ending::reset) << stream;
  }
  EXPECT_EQ(app.call("exit_write", {{"stream", 3}, {"data", base64("on")}}), "null");
  EXPECT_EQ(peers[2].read_exactly(2), "on");
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  do {
    std::this_thread::sleep_for(5ms);
    answer = open(app, 4, listener.port(), "aux-1");
  } while (answer != "null" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(answer, "null");
  EXPECT_TRUE(listener.accept());
  EXPECT_EQ(app.call("exit_reset"), "null");
}

// A chunk of the bound goes in; one byte more is refused, and the stream takes nothing after it:
// the peer gets what came before, then the FIN.
TEST(ExitBounds, AChunkLargerThanTheStreamsBoundIsRefused) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 1, listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  const std::string whole(kQueueBoundBytes, 'w');
  EXPECT_EQ(app.call("exit_write", {{"stream", 1}, {"data", base64(whole)}}), "null");
  EXPECT_EQ(app.call("exit_write", {{"stream", 1}, {"data", base64(whole + "x")}}),
            "error: chunk larger than 8388608 bytes");
  EXPECT_EQ(app.call("exit_write", {{"stream", 1}, {"data", base64("after")}}),
            "error: stream write queue full");
  EXPECT_EQ(peer->read_to_end(), whole);
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(1));
}

// A write is judged by its size before it is decoded: one too large, or one the budget of all
// streams has no room for, is refused whatever its text holds; one whose size goes in answers the
// decoder's message for invalid data.
TEST(ExitBounds, AWriteIsJudgedByItsSizeBeforeItIsDecoded) {
  struct Case {
    std::size_t waiting_budget;
    std::string data;
    std::string answer;
  };
  const Case cases[] = {
      {kWaitingBudgetBytes, std::string(4 * (kQueueBoundBytes / 3 + 1), '!'),
       "error: chunk larger than 8388608 bytes"},
      {kWaitingBudgetBytes, "!!!!", "error: Invalid symbol 33, offset 0."},
      {0, "!!!!", "error: write budget of all streams full"},
      {0, "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ExitNodeApp app(ExitLimits{.waiting_budget = c.waiting_budget});
    PeerListener listener;
    ASSERT_EQ(open(app, 1, listener.port()), "null");
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(app.call("exit_write", {{"stream", 1}, {"data", c.data}}), c.answer);
    EXPECT_EQ(app.call("exit_reset"), "null");
  }
}

// Writes that are not awaited, to a peer that never reads, stop at the write budget of all
// streams: that write and every later one are refused, and the peer gets exactly the bytes taken
// before, in order.
TEST(ExitBounds, UnawaitedWritesStopAtTheBudgetOfAllStreams) {
  constexpr std::size_t kChunk = 64 * 1024;
  ExitNodeApp app(ExitLimits{.queued_budget = 4 * kChunk, .waiting_budget = 4 * kChunk});
  PeerListener listener;
  ASSERT_EQ(open(app, 1, listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  std::string taken;
  std::string refused;
  for (std::size_t write = 0; write < 1000 && refused.empty(); ++write) {
    const std::string chunk(kChunk, char('a' + write % 26));
    const auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    app.call_async("exit_write", {{"stream", 1}, {"data", base64(chunk)}},
                   [answer](const fw::CommandOutcome& outcome) {
                     answer->set_value(outcome ? outcome->dump() : "error: " + outcome.error());
                   });
    // A write that waits for room is answered later; the next one goes on without it.
    const auto now = future.wait_for(0s) == std::future_status::ready ? future.get() : "null";
    if (now == "null") {
      taken += chunk;
    } else {
      refused = now;
    }
  }
  EXPECT_EQ(refused, "error: write budget of all streams full");
  const auto received = peer->read_to_end();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, taken);
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(1));
}

// After the page's close the peer may take its time: its answer, sent in pieces over several idle
// times, arrives whole, then "closed" alone.
TEST(ExitBounds, APeerAnswersLongAfterTheClose) {
  constexpr auto kIdle = 1s;
  ExitNodeApp app(ExitLimits{.idle_time = kIdle});
  PeerListener listener;
  ASSERT_EQ(open(app, 1, listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  ASSERT_EQ(app.call("exit_write", {{"stream", 1}, {"data", base64("request")}}), "null");
  ASSERT_EQ(app.call("exit_close", {{"stream", 1}}), "null");
  EXPECT_EQ(peer->read_to_end(), "request");

  std::string answer;
  const auto until = std::chrono::steady_clock::now() + 3 * kIdle;
  for (int piece = 0; std::chrono::steady_clock::now() < until; ++piece) {
    const auto text = "piece " + std::to_string(piece) + ";";
    peer->send(text);
    answer += text;
    // The peer's own pace: well inside the idle time.
    std::this_thread::sleep_for(50ms);
  }
  peer->shutdown_send();
  ASSERT_TRUE(app.events.wait_for_closed(1));
  EXPECT_EQ(app.events.bytes_of(1), answer);
  EXPECT_EQ(kinds_of(app.events.of_stream(1)), (std::vector<std::string>{"data", "closed"}));
}

// A closed stream on which nothing moves is cut once it has idled: a peer that neither sends nor
// closes, and one that takes none of what was queued. The page gets "error" before "closed", the
// peer a reset where queued bytes were lost (with nothing queued it had the close's FIN), and the
// relay's descriptors close.
TEST(ExitBounds, AnIdleClosedStreamIsCutAndToldApart) {
  for (const std::size_t queued : {std::size_t{0}, 4 * kQueueBoundBytes}) {
    SCOPED_TRACE(queued);
    ExitNodeApp app(ExitLimits{.idle_time = 300ms});
    PeerListener listener;
    { boost::asio::ip::tcp::socket warm_up(app.handle.executor()); }
    const auto before = open_descriptors().size();
    ASSERT_EQ(open(app, 1, listener.port()), "null");
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    const std::string chunk(1024 * 1024, 'q');
    std::atomic<int> answered{0};
    for (std::size_t sent = 0; sent < queued; sent += chunk.size()) {
      app.call_async("exit_write", {{"stream", 1}, {"data", base64(chunk)}},
                     [&](const fw::CommandOutcome&) { ++answered; });
    }
    ASSERT_EQ(app.call("exit_close", {{"stream", 1}}), "null");
    ASSERT_TRUE(app.events.wait_for_closed(1));
    EXPECT_EQ(kinds_of(app.events.of_stream(1)), (std::vector<std::string>{"error", "closed"}));
    EXPECT_EQ(peer->read_ending(), queued ? PeerSocket::Ending::reset : PeerSocket::Ending::fin);
    // Only the peer's own descriptor is left.
    EXPECT_TRUE(wait_for_descriptor_count(before + 1)) << open_descriptors().size();
  }
}

}  // namespace
}  // namespace qor::exitnode::testing
