#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <latch>

#include "framework/core/async/descriptor_limit.hpp"

#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

constexpr std::uint32_t kStreams = 2000;

// Issues one command per stream at once and waits for all the answers; the answers that were
// not "null". The streams are spread over two windows, each within its own limit.
std::vector<std::string> call_all(ExitNodeApp& app, const std::string& command,
                                  const std::function<fw::JsonValue(std::uint32_t)>& args_of) {
  std::latch answered(kStreams);
  std::mutex mutex;
  std::vector<std::string> failures;
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    app.call_async(
        command, args_of(stream),
        [&](const fw::CommandOutcome& outcome) {
          if (!outcome || !outcome->is_null()) {
            std::lock_guard lock(mutex);
            failures.push_back(outcome ? outcome->dump() : outcome.error());
          }
          answered.count_down();
        },
        stream % 2 == 0 ? "main" : "aux-1");
  }
  answered.wait();
  return failures;
}

std::string payload_of(std::uint32_t stream) {
  return "stream " + std::to_string(stream) + " says hello";
}

void set_soft_limit(rlim_t soft) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = soft;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// Two thousand streams opened, echoed and closed at once, from the usual soft limit of 1,024
// raised as the program raises it at start-up, leave no descriptor behind.
TEST(ExitManyStreams, OpenEchoAndCloseTwoThousandStreams) {
  // Two descriptors per stream in the relay, one per stream in the echo peer, and a margin.
  constexpr rlim_t kNeeded = 3 * kStreams + 256;
  const auto before = fw::descriptor_limit();
  ASSERT_TRUE(before);
  if (before->hard < kNeeded) GTEST_SKIP() << "hard descriptor limit " << before->hard;
  set_soft_limit(std::min<rlim_t>(1024, before->soft));
  const auto raised = fw::raise_descriptor_limit();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->soft, before->hard);
  EXPECT_EQ(raised->hard, before->hard);

  ExitNodeApp app;
  EchoPeer echo;
  // The pool's reactor opens its own descriptors with the first socket: let it exist first.
  { boost::asio::ip::tcp::socket warm_up(app.handle.executor()); }
  const auto descriptors_before = open_descriptors();

  EXPECT_TRUE(
      call_all(app, "exit_open", [&](std::uint32_t stream) {
        return fw::JsonValue{{"stream", stream}, {"host", "127.0.0.1"}, {"port", echo.port()}};
      }).empty());
  EXPECT_TRUE(call_all(app, "exit_write", [](std::uint32_t stream) {
                return fw::JsonValue{{"stream", stream}, {"data", base64(payload_of(stream))}};
              }).empty());
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    ASSERT_TRUE(app.events.wait_for_bytes(stream, payload_of(stream).size())) << stream;
    ASSERT_EQ(app.events.bytes_of(stream), payload_of(stream));
  }
  EXPECT_TRUE(call_all(app, "exit_close", [](std::uint32_t stream) {
                return fw::JsonValue{{"stream", stream}};
              }).empty());
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    ASSERT_TRUE(app.events.wait_for_closed(stream)) << stream;
  }

  // Readers and writers release their sockets just after the last event.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (open_descriptors().size() != descriptors_before.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

// With the limit reached, an open fails alone with the system's text; the streams already open go
// on, and the program answers as before.
TEST(ExitManyStreams, AnOpenPastTheDescriptorLimitFailsAlone) {
  ExitNodeApp app;
  std::optional<PeerListener> listener(std::in_place);
  ASSERT_EQ(
      app.call("exit_open", {{"stream", 1}, {"host", "127.0.0.1"}, {"port", listener->port()}}),
      "null");
  auto peer = listener->accept();
  ASSERT_TRUE(peer);
  const auto before = fw::descriptor_limit();
  ASSERT_TRUE(before);

  // Room for a few more descriptors, then none.
  set_soft_limit(open_descriptors().size() + 16);
  std::string failed;
  std::vector<std::uint32_t> opened{1};
  for (std::uint32_t stream = 2; stream < 40 && failed.empty(); ++stream) {
    const auto answer = app.call(
        "exit_open", {{"stream", stream}, {"host", "127.0.0.1"}, {"port", listener->port()}});
    if (answer == "null") opened.push_back(stream);
    if (answer != "null") failed = answer;
  }
  // Restored before anything else runs: the sanitizers' own checks need descriptors too.
  set_soft_limit(before->soft);
  EXPECT_EQ(failed, "error: Too many open files (os error 24)");
  EXPECT_EQ(app.call("exit_write", {{"stream", 1}, {"data", base64("still here")}}), "null");
  EXPECT_EQ(peer->read_exactly(10), "still here");

  EXPECT_EQ(app.call("exit_available"), "true");
  EXPECT_EQ(
      app.call("exit_open", {{"stream", 99}, {"host", "127.0.0.1"}, {"port", listener->port()}}),
      "null");
  opened.push_back(99);
  EXPECT_EQ(app.call("exit_reset"), "null");

  // Every reader ends with its peer, before the application goes.
  peer->close();
  listener.reset();  // resets the connections it never accepted
  for (const auto stream : opened) ASSERT_TRUE(app.events.wait_for_closed(stream)) << stream;
}

}  // namespace
}  // namespace qor::exitnode::testing
