// Throughput and latency of the exit-node relay against raw loopback TCP, in one run.
//
//   raw:   a client socket writes to a loopback echo peer and reads the echo back.
//   relay: exit_write (dispatch, base64 decode, queue, socket) -> the same echo peer -> reader,
//          base64 encode, "exitnode://event" to a page sink that counts the bytes.
//
// Usage: exitnode_relay_bench [megabytes per throughput run, default 512]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/application.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/exitnode/base64_codec.hpp"
#include "src/exitnode/exitnode_plugin.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr std::size_t kLatencyBytes = 1024;
constexpr int kLatencyRounds = 20000;
constexpr int kWarmUpRounds = 2000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::mt19937 random(42);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

struct Percentiles {
  double p50;
  double p99;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// A page sink that only counts the bytes the "data" events carry.
class CountingSink : public fw::testing::FakePlatform {
 public:
  fw::Result<void> emit_to_pages(const std::string&, const std::string& payload) override {
    static constexpr std::string_view kMarker = "\"data\":\"";
    const auto at = payload.find(kMarker);
    if (at == std::string::npos) return {};
    const std::size_t chars = payload.size() - at - kMarker.size() - 2;  // minus the closing "}
    const std::size_t padding =
        (payload[payload.size() - 3] == '=') + (payload[payload.size() - 4] == '=');
    bytes.fetch_add(chars / 4 * 3 - padding, std::memory_order_release);
    return {};
  }

  void wait_for(std::size_t total) const {
    while (bytes.load(std::memory_order_acquire) < total) std::this_thread::yield();
  }

  std::atomic<std::size_t> bytes{0};
};

// ---- raw loopback ----

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the echo peer");
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

void receive_exactly(int fd, std::uint8_t* buffer, std::size_t buffer_size, std::size_t total) {
  while (total > 0) {
    const auto got = ::recv(fd, buffer, std::min(buffer_size, total), 0);
    if (got <= 0) throw std::runtime_error("receive failed");
    total -= static_cast<std::size_t>(got);
  }
}

double raw_throughput(std::uint16_t port, std::size_t total) {
  const int fd = connect_loopback(port);
  const auto chunk = random_bytes(kChunkBytes);
  std::vector<std::uint8_t> buffer(64 * 1024);
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < total; sent += kChunkBytes) {
      send_all(fd, chunk.data(), chunk.size());
    }
  });
  receive_exactly(fd, buffer.data(), buffer.size(), total);
  const double elapsed = seconds_since(start);
  writer.join();
  ::close(fd);
  return total / elapsed;
}

Percentiles raw_round_trip(std::uint16_t port) {
  const int fd = connect_loopback(port);
  const auto chunk = random_bytes(kLatencyBytes);
  std::vector<std::uint8_t> buffer(kLatencyBytes);
  std::vector<double> samples;
  for (int round = 0; round < kWarmUpRounds + kLatencyRounds; ++round) {
    const auto start = Clock::now();
    send_all(fd, chunk.data(), chunk.size());
    receive_exactly(fd, buffer.data(), buffer.size(), chunk.size());
    if (round >= kWarmUpRounds) samples.push_back(micros(Clock::now() - start));
  }
  ::close(fd);
  return percentiles(std::move(samples));
}

// ---- relay ----

class Relay {
 public:
  Relay() {
    fw::FrameworkContext context;
    context.access_check = [](auto&, auto&, auto&) { return fw::AccessDecision{true, {}}; };
    fw::ApplicationBuilder builder;
    builder.plugin(exitnode::init_exitnode_plugin());
    auto built = std::move(builder).build(context, sink);
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
    app_->handle().manage_shared_state(std::make_shared<exitnode::ExitState>());
  }

  fw::CommandOutcome call(const std::string& command, fw::JsonValue args) {
    std::promise<fw::CommandOutcome> answer;
    auto future = answer.get_future();
    dispatch(command, std::move(args),
             [&answer](fw::CommandOutcome outcome) { answer.set_value(std::move(outcome)); });
    return future.get();
  }

  void dispatch(const std::string& command, fw::JsonValue args,
                std::function<void(fw::CommandOutcome)> done) {
    fw::dispatch_command(app_->handle(), "main", fw::CallerOrigin::local_page(),
                         "plugin:qor-exitnode|" + command, std::move(args),
                         fw::CommandResolver(std::move(done)));
  }

  void expect_null(const fw::CommandOutcome& outcome) {
    if (!outcome || !outcome->is_null()) {
      throw std::runtime_error(outcome ? outcome->dump() : outcome.error());
    }
  }

  const std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();

 private:
  std::optional<fw::Application> app_;
};

fw::JsonValue write_args(std::uint32_t stream, std::size_t bytes) {
  return {{"stream", stream}, {"data", exitnode::encode_base64(random_bytes(bytes))}};
}

// Writes go one after another, each awaited, as a page that keeps its chunks in order does.
double relay_throughput(Relay& relay, std::uint16_t port, std::size_t total) {
  relay.expect_null(
      relay.call("exit_open", {{"stream", 1}, {"host", "127.0.0.1"}, {"port", port}}));
  const auto args = write_args(1, kChunkBytes);
  const std::size_t base = relay.sink->bytes.load();
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < total; sent += kChunkBytes) {
    relay.expect_null(relay.call("exit_write", args));
  }
  relay.sink->wait_for(base + total);
  const double elapsed = seconds_since(start);
  relay.expect_null(relay.call("exit_close", {{"stream", 1}}));
  return total / elapsed;
}

Percentiles relay_round_trip(Relay& relay, std::uint16_t port) {
  relay.expect_null(
      relay.call("exit_open", {{"stream", 2}, {"host", "127.0.0.1"}, {"port", port}}));
  const auto args = write_args(2, kLatencyBytes);
  std::vector<double> samples;
  for (int round = 0; round < kWarmUpRounds + kLatencyRounds; ++round) {
    std::atomic<bool> answered{false};
    const std::size_t base = relay.sink->bytes.load();
    const auto start = Clock::now();
    relay.dispatch("exit_write", args, [&answered](fw::CommandOutcome) { answered = true; });
    relay.sink->wait_for(base + kLatencyBytes);
    if (round >= kWarmUpRounds) samples.push_back(micros(Clock::now() - start));
    while (!answered) std::this_thread::yield();
  }
  relay.expect_null(relay.call("exit_close", {{"stream", 2}}));
  return percentiles(std::move(samples));
}

// ---- codec ----

template <class Step>
double megabytes_per_second(std::size_t bytes_per_step, Step step) {
  constexpr int kSteps = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kSteps; ++i) step();
  return bytes_per_step * kSteps / seconds_since(start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::size_t total = megabytes * 1024 * 1024 / kChunkBytes * kChunkBytes;

  const auto read_bytes = random_bytes(15000);
  const auto chunk_text = exitnode::encode_base64(random_bytes(kChunkBytes));
  std::size_t sink = 0;
  const double encode_rate = megabytes_per_second(
      read_bytes.size(), [&] { sink += exitnode::encode_base64(read_bytes).size(); });
  const double decode_rate = megabytes_per_second(
      kChunkBytes, [&] { sink += exitnode::decode_base64(chunk_text).bytes.size(); });
  std::printf("base64 encode (15000-byte reads):   %8.0f MB/s\n", encode_rate);
  std::printf("base64 decode (16 KiB chunks):      %8.0f MB/s\n", decode_rate);

  exitnode::testing::EchoPeer echo;
  Relay relay;
  const double raw_rate = raw_throughput(echo.port(), total);
  const double relay_rate = relay_throughput(relay, echo.port(), total);
  std::printf("echo throughput, %zu MiB in 16 KiB writes:\n", total / (1024 * 1024));
  std::printf("  raw loopback TCP:                 %8.0f MB/s\n", raw_rate / 1e6);
  std::printf("  relay native path:                %8.0f MB/s  (%.0f%% of raw; target >= 50%%)\n",
              relay_rate / 1e6, 100 * relay_rate / raw_rate);

  const auto raw = raw_round_trip(echo.port());
  const auto relayed = relay_round_trip(relay, echo.port());
  std::printf("1 KiB round trip, %d rounds:\n", kLatencyRounds);
  std::printf("  raw loopback TCP:                 p50 %7.1f us   p99 %7.1f us\n", raw.p50,
              raw.p99);
  std::printf("  relay native path:                p50 %7.1f us   p99 %7.1f us\n", relayed.p50,
              relayed.p99);
  std::printf("  added by the relay:               p50 %7.1f us   (target < 100 us)\n",
              relayed.p50 - raw.p50);
  return sink == 0;
}
