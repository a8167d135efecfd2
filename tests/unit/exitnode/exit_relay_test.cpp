#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "framework/core/text/base64_codec.hpp"
#include "src/exitnode/chunk_queue.hpp"
#include "src/exitnode/exit_stream_tasks.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

using fw::JsonValue;

std::string open(ExitNodeApp& app, std::uint32_t stream, const std::string& host,
                 std::uint16_t port) {
  return app.call("exit_open", {{"stream", stream}, {"host", host}, {"port", port}});
}

std::string write(ExitNodeApp& app, std::uint32_t stream, std::string_view bytes) {
  return app.call("exit_write", {{"stream", stream}, {"data", base64(bytes)}});
}

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(ExitRelay, EchoesBytesAsDataEventsInOrder) {
  ExitNodeApp app;
  EchoPeer echo;
  ASSERT_EQ(open(app, 1, "127.0.0.1", echo.port()), "null");
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    const auto chunk = random_bytes(1 + i * 37 % 3000, i);
    ASSERT_EQ(write(app, 1, chunk), "null");
    sent += chunk;
  }
  ASSERT_TRUE(app.events.wait_for_bytes(1, sent.size()));
  EXPECT_EQ(app.events.bytes_of(1), sent);

  for (const auto& text : app.page_texts(1)) {
    EXPECT_TRUE(text.starts_with(R"({"stream":1,"kind":"data","data":")")) << text;
  }
  EXPECT_EQ(app.call("exit_close", {{"stream", 1}}), "null");
  ASSERT_TRUE(app.events.wait_for_closed(1));
  ASSERT_TRUE(app.wait_for_page_text(1, R"({"stream":1,"kind":"closed"})"));
  EXPECT_EQ(app.page_texts(1).back(), R"({"stream":1,"kind":"closed"})");
  EXPECT_EQ(app.events.closed_count(1), 1u);
}

// A page that sends without waiting for each answer still gets its bytes out in call order.
TEST(ExitRelay, WritesInFlightGoOutInCallOrder) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 13, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  std::string sent;
  std::atomic<int> answered{0};
  for (int i = 0; i < 500; ++i) {
    const auto chunk = random_bytes(1 + i % 700, i);
    sent += chunk;
    app.call_async("exit_write", {{"stream", 13}, {"data", base64(chunk)}},
                   [&](const fw::CommandOutcome& outcome) { answered += outcome.has_value(); });
  }
  EXPECT_EQ(app.call("exit_close", {{"stream", 13}}), "null");
  EXPECT_EQ(peer->read_to_end(), sent);
  EXPECT_EQ(answered, 500);
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(13));
}

// Closing is a half close: the peer gets what was queued, then the FIN, and can still answer.
TEST(ExitRelay, DataKeepsArrivingAfterCloseUntilThePeerCloses) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 2, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  ASSERT_EQ(write(app, 2, "abc"), "null");
  ASSERT_EQ(write(app, 2, "def"), "null");
  EXPECT_EQ(app.call("exit_close", {{"stream", 2}}), "null");
  EXPECT_EQ(write(app, 2, "ghi"), "error: no such stream");
  EXPECT_EQ(peer->read_to_end(), "abcdef");

  peer->send("late reply");
  ASSERT_TRUE(app.events.wait_for_bytes(2, 10));
  EXPECT_EQ(app.events.closed_count(2), 0u);
  peer->shutdown_send();
  ASSERT_TRUE(app.events.wait_for_closed(2));
  EXPECT_EQ(app.events.bytes_of(2), "late reply");
  const auto events = app.events.of_stream(2);
  EXPECT_EQ(events.back().kind, "closed");
  EXPECT_EQ(app.events.closed_count(2), 1u);
}

// The peer shuts down first: "closed" comes, and the relay's own direction closes after the
// chunks already queued.
TEST(ExitRelay, PeerClosingFirstEndsTheStreamAfterQueuedChunks) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 3, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  const auto queued = random_bytes(3 * 1024 * 1024, 3);
  for (std::size_t at = 0; at < queued.size(); at += 256 * 1024) {
    ASSERT_EQ(write(app, 3, queued.substr(at, 256 * 1024)), "null");
  }
  peer->send("bye");
  peer->shutdown_send();
  ASSERT_TRUE(app.events.wait_for_closed(3));
  EXPECT_EQ(app.events.bytes_of(3), "bye");
  EXPECT_EQ(write(app, 3, "more"), "error: no such stream");
  EXPECT_EQ(peer->read_to_end(), queued);
}

TEST(ExitRelay, EmptyDataSendsNothing) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 4, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(app.call("exit_write", {{"stream", 4}, {"data", ""}}), "null");
  ASSERT_EQ(write(app, 4, "x"), "null");
  EXPECT_EQ(app.call("exit_close", {{"stream", 4}}), "null");
  EXPECT_EQ(peer->read_to_end(), "x");
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(4));
}

TEST(ExitRelay, PeerResetEndsTheStream) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 5, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  peer->reset();
  ASSERT_TRUE(app.events.wait_for_closed(5));
  EXPECT_EQ(app.events.of_stream(5).size(), 1u);
  EXPECT_EQ(write(app, 5, "gone"), "error: no such stream");
}

// A page that awaits each write is held at the peer's pace: once the queue holds its bound, the
// next write is answered only after the peer has read, and the peer gets every byte in call order.
TEST(ExitRelay, WritePastTheBoundIsAnsweredOnlyOnceThePeerReads) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 6, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);

  constexpr std::size_t kChunk = 512 * 1024;
  std::string answered;
  std::future<std::string> stalled;
  std::string stalled_chunk;
  // Far more than the bound plus the kernel's socket buffers, so a write must stall before.
  for (unsigned i = 0; i < 8 * kQueueBoundBytes / kChunk; ++i) {
    auto chunk = random_bytes(kChunk, i);
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    app.call_async("exit_write", {{"stream", 6}, {"data", base64(chunk)}},
                   [answer](const fw::CommandOutcome& outcome) {
                     answer->set_value(outcome ? outcome->dump() : "error: " + outcome.error());
                   });
    if (future.wait_for(500ms) != std::future_status::ready) {
      stalled = std::move(future);
      stalled_chunk = std::move(chunk);
      break;
    }
    ASSERT_EQ(future.get(), "null");
    answered += chunk;
  }
  ASSERT_TRUE(stalled.valid()) << "no write waited for room";
  EXPECT_GE(answered.size(), kQueueBoundBytes);

  EXPECT_EQ(peer->read_exactly(answered.size()), answered);
  ASSERT_EQ(stalled.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(stalled.get(), "null");
  EXPECT_EQ(app.call("exit_close", {{"stream", 6}}), "null");
  EXPECT_EQ(peer->read_to_end(), stalled_chunk);
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(6));
}

TEST(ExitRelay, OneEventPerReadOfAtMostFifteenThousandBytes) {
  ExitNodeApp app;
  PeerListener listener;
  ASSERT_EQ(open(app, 7, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  const auto burst = random_bytes(150000, 7);
  peer->send(burst);
  ASSERT_TRUE(app.events.wait_for_bytes(7, burst.size()));
  bool full_read_seen = false;
  for (const auto& event : app.events.of_stream(7)) {
    ASSERT_TRUE(event.data);
    EXPECT_LE(event.data->size(), 20000u);
    full_read_seen |= event.data->size() == 20000u;
  }
  EXPECT_TRUE(full_read_seen);
  EXPECT_EQ(app.events.bytes_of(7), burst);

  const std::size_t before = app.events.of_stream(7).size();
  peer->send("\x7f");
  ASSERT_TRUE(app.events.wait_for_bytes(7, burst.size() + 1));
  const auto events = app.events.of_stream(7);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().data, "fw==");
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(7));
}

// A connection whose id is opened again, while it is open or after the page closed it, is
// silenced: none of its events reaches the page after the new open's answer, so every event under
// the id from then on is the new connection's. Its sending side still sends what was queued, and
// its end does not take the new connection's registration.
TEST(ExitRelay, OpeningAnIdAgainSilencesTheOlderConnection) {
  for (const bool closed_first : {false, true}) {
    SCOPED_TRACE(closed_first ? "closed, then opened again" : "opened again while open");
    ExitNodeApp app;
    PeerListener old_listener;
    PeerListener new_listener;
    ASSERT_EQ(open(app, 8, "127.0.0.1", old_listener.port()), "null");
    auto old_peer = old_listener.accept();
    ASSERT_TRUE(old_peer);
    ASSERT_EQ(write(app, 8, "to old"), "null");
    old_peer->send("before");
    ASSERT_TRUE(app.events.wait_for_bytes(8, 6));
    if (closed_first) {
      ASSERT_EQ(app.call("exit_close", {{"stream", 8}}), "null");
    }

    auto answer = std::make_shared<std::promise<std::size_t>>();
    auto seen_at_answer = answer->get_future();
    app.call_async("exit_open",
                   {{"stream", 8}, {"host", "127.0.0.1"}, {"port", new_listener.port()}},
                   [&app, answer](const fw::CommandOutcome& outcome) {
                     EXPECT_TRUE(outcome && outcome->is_null());
                     answer->set_value(app.events.of_stream(8).size());
                   });
    ASSERT_EQ(seen_at_answer.wait_for(kWait), std::future_status::ready);
    const std::size_t old_events = seen_at_answer.get();
    auto new_peer = new_listener.accept();
    ASSERT_TRUE(new_peer);
    EXPECT_EQ(old_peer->read_to_end(), "to old");
    old_peer->send("from old");
    old_peer->close();
    // Time for the older connection's events, were any still to come.
    std::this_thread::sleep_for(200ms);

    ASSERT_EQ(write(app, 8, "to new"), "null");
    EXPECT_EQ(new_peer->read_exactly(6), "to new");
    new_peer->send("from new");
    new_peer->shutdown_send();
    ASSERT_TRUE(app.events.wait_for_closed(8));
    const auto events = app.events.of_stream(8);
    ASSERT_GE(events.size(), old_events);
    std::string new_bytes;
    std::size_t closed = 0;
    for (std::size_t i = old_events; i < events.size(); ++i) {
      closed += events[i].kind == "closed";
      if (!events[i].data) continue;
      const auto bytes = fw::decode_base64(*events[i].data).bytes;
      new_bytes.append(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(new_bytes, "from new");
    EXPECT_EQ(closed, 1u);
    EXPECT_EQ(events.back().kind, "closed");
    EXPECT_EQ(new_peer->read_to_end(), "");
  }
}

// An event the framework refuses ends the reader as the end of the stream would, though not as a
// normal end: the page is told "error" before "closed", and the peer gets a reset.
TEST(ExitRelay, RefusedDataEventEndsTheStream) {
  ExitNodeApp app;
  app.platform->fail_emit = "page sink gone";
  PeerListener listener;
  ASSERT_EQ(open(app, 9, "127.0.0.1", listener.port()), "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  peer->send("refused");
  ASSERT_TRUE(app.events.wait_for_closed(9));
  const auto events = app.events.of_stream(9);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, "error");
  EXPECT_EQ(write(app, 9, "x"), "error: no such stream");
  EXPECT_EQ(peer->read_ending(), PeerSocket::Ending::reset);
}

TEST(ExitRelay, ConnectsToABareIpv6Literal) {
  ExitNodeApp app;
  std::optional<PeerListener> listener;
  try {
    listener.emplace("::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(open(app, 10, "::1", listener->port()), "null");
  auto peer = listener->accept();
  ASSERT_TRUE(peer);
  ASSERT_EQ(write(app, 10, "v6"), "null");
  EXPECT_EQ(peer->read_exactly(2), "v6");
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(10));

  // In brackets it is a name for the resolver, which does not know it.
  const auto bracketed = open(app, 11, "[::1]", listener->port());
  EXPECT_TRUE(bracketed.starts_with("error: ")) << bracketed;
}

TEST(ExitRelay, FailedOpensRegisterNothing) {
  ExitNodeApp app;
  const struct {
    std::string host;
    std::uint16_t port;
    std::optional<std::string> answer;
  } cases[] = {
      {"127.0.0.1", refusing_port(), "error: Connection refused (os error 111)"},
      {"qor-exitnode-test.invalid", 80, std::nullopt},
      {std::string("127.0.0.1\0.invalid", 18), 80, "error: data provided contains a nul byte"},
  };
  for (const auto& c : cases) {
    const auto answer = open(app, 12, c.host, c.port);
    if (c.answer) {
      EXPECT_EQ(answer, *c.answer);
    } else {
      EXPECT_TRUE(answer.starts_with("error: ") && answer.size() > 7) << answer;
    }
    EXPECT_EQ(write(app, 12, "x"), "error: no such stream");
  }
  EXPECT_TRUE(app.events.of_stream(12).empty());
}

}  // namespace
}  // namespace qor::exitnode::testing
