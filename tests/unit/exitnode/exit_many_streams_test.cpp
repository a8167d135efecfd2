#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

constexpr std::uint32_t kStreams = 1000;

// Issues one command per stream at once and waits for all the answers; the answers that were
// not "null".
std::vector<std::string> call_all(ExitNodeApp& app, const std::string& command,
                                  const std::function<fw::JsonValue(std::uint32_t)>& args_of) {
  std::latch answered(kStreams);
  std::mutex mutex;
  std::vector<std::string> failures;
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    app.call_async(command, args_of(stream), [&](const fw::CommandOutcome& outcome) {
      if (!outcome || !outcome->is_null()) {
        std::lock_guard lock(mutex);
        failures.push_back(outcome ? outcome->dump() : outcome.error());
      }
      answered.count_down();
    });
  }
  answered.wait();
  return failures;
}

std::string payload_of(std::uint32_t stream) {
  return "stream " + std::to_string(stream) + " says hello";
}

// A thousand streams opened, echoed and closed at once leave no descriptor behind.
TEST(ExitManyStreams, OpenEchoAndCloseAThousandStreams) {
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

}  // namespace
}  // namespace qor::exitnode::testing
