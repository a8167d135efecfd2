// Throughput and latency of the exit-node relay's native path against raw loopback TCP, measured
// side by side in one run.
//
//   up:    page -> network. raw: a socket sends to a loopback peer that reads and counts.
//          relay: awaited exit_write calls (dispatch, base64 decode, queue, socket) to that peer.
//   down:  network -> page. raw: a loopback peer sends, a socket reads and counts.
//          relay: the reader's reads, base64 encode, "exitnode://event" to a page sink that counts.
//   round trip: 1 KiB to an echo peer and back, raw and through the relay.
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

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/text/base64_codec.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/exitnode/exitnode_plugin.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;

// Payload of one exit_write and of one raw send alike, so both upward paths cut the data into the
// same pieces.
constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr std::size_t kLatencyBytes = 1024;
constexpr int kLatencyRounds = 20000;
constexpr int kWarmUpRounds = 2000;
// An odd count makes the median a true middle value: of three sorted rates it is the one at index
// 1.
constexpr int kThroughputRuns = 3;
// What the raw sockets and the peers read and write at a time.
constexpr std::size_t kSocketBufferBytes = 64 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The fixed seed gives the same bytes for the same count every time, so the raw and relay runs
// carry identical data.
std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::mt19937 random(42);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// A page sink that only counts the bytes the "data" events carry.
class CountingSink : public fw::testing::FakePlatform {
 public:
  // Works out the decoded size from the length of the base64 text without decoding it, which keeps
  // the sink cheap. It relies on the data string being the last member of the payload. For
  // {"data":"QUI="} the length is 15 and the marker starts at 1, so 15 - 1 - 8 - 2 = 4 characters
  // remain; with one padding sign that makes 3 - 1 = 2 bytes. Payloads without the marker count
  // for nothing.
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

  // Yields in a loop instead of sleeping, so that a wake-up delay does not enter the latency
  // figures. The counter is never reset, so callers pass its earlier value plus what they expect.
  // There is no time limit.
  void wait_for(std::size_t total) const {
    while (bytes.load(std::memory_order_acquire) < total) std::this_thread::yield();
  }

  std::atomic<std::size_t> bytes{0};
};

// ---- loopback sockets ----

void no_delay(int fd) {
  // Without this, Nagle's algorithm could hold back a small write until earlier data is
  // acknowledged, and the round trips would measure that wait.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the peer");
  }
  no_delay(fd);
  return fd;
}

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into an error return instead of a SIGPIPE that would end the process.
void send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

// Each read overwrites the buffer, because only the count matters here. The request is capped at
// what is still due, so bytes beyond total stay in the socket.
void receive_exactly(int fd, std::uint8_t* buffer, std::size_t buffer_size, std::size_t total) {
  while (total > 0) {
    const auto got = ::recv(fd, buffer, std::min(buffer_size, total), 0);
    if (got <= 0) throw std::runtime_error("receive failed");
    total -= static_cast<std::size_t>(got);
  }
}

// A loopback listener whose one accepted connection is served by `serve` on a thread of its own.
class OnePeer {
 public:
  template <class Serve>
  explicit OnePeer(Serve serve) {
    // Binding and listening happen before the thread starts, so port() is valid once the
    // constructor returns and a client may connect even before accept4 is reached. The port left
    // at zero makes the system choose one, and getsockname reads it back.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // The thread gets its own copy of serve. An exception escaping from it would end the whole
    // program, as nothing on this thread catches it.
    thread_ = std::thread([this, serve] {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      no_delay(fd);
      serve(fd);
      ::close(fd);
    });
  }
  // The join waits until a client has connected and serve has returned, so a peer that nobody
  // connects to would block here. The listener is closed afterwards because the thread still uses
  // it.
  ~OnePeer() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Reads `total` bytes and tells when the last one came.
struct SinkPeer {
  explicit SinkPeer(std::size_t total)
      : peer([this, total](int fd) {
          std::vector<std::uint8_t> buffer(kSocketBufferBytes);
          receive_exactly(fd, buffer.data(), buffer.size(), total);
          // The time is taken where the data arrives, so an upward run ends with the last byte
          // received and not when the sender has merely filled the kernel's buffers.
          done.set_value(Clock::now());
        }) {}
  // Declared ahead of peer on purpose: the thread started by peer uses it, and destruction in
  // reverse order joins that thread before the promise goes away.
  std::promise<Clock::time_point> done;
  OnePeer peer;
};

// Sends `total` bytes as soon as it is connected, then waits for the other side to close.
struct SourcePeer {
  explicit SourcePeer(std::size_t total)
      : peer([total](int fd) {
          const auto block = random_bytes(kSocketBufferBytes);
          // The last piece is cut to what remains, so exactly total bytes are sent even when total
          // is not a multiple of the block.
          for (std::size_t sent = 0; sent < total; sent += block.size()) {
            send_all(fd, block.data(), std::min(block.size(), total - sent));
          }
          ::shutdown(fd, SHUT_WR);
          std::uint8_t rest[256];
          // Keeps the socket open until the other side closes. A caller must therefore close its
          // end before this peer is destroyed, or the join in the destructor never returns.
          while (::recv(fd, rest, sizeof rest, 0) > 0) {
          }
        }) {}
  OnePeer peer;
};

// ---- raw loopback ----

double raw_up(std::size_t total) {
  SinkPeer sink(total);
  const int fd = connect_loopback(sink.peer.port());
  const auto chunk = random_bytes(kChunkBytes);
  // The connection is already made when the clock starts, as in relay_up, so neither upward figure
  // includes connecting.
  const auto start = Clock::now();
  // Sends whole chunks only, so total has to be a multiple of kChunkBytes; otherwise more would be
  // sent than the sink reads.
  for (std::size_t sent = 0; sent < total; sent += kChunkBytes) {
    send_all(fd, chunk.data(), chunk.size());
  }
  const auto end = sink.done.get_future().get();
  ::close(fd);
  return total / std::chrono::duration<double>(end - start).count();
}

double raw_down(std::size_t total) {
  SourcePeer source(total);
  std::vector<std::uint8_t> buffer(kSocketBufferBytes);
  // The peer sends as soon as it is connected, so the clock has to start before the connect.
  // relay_down does the same around its open.
  const auto start = Clock::now();
  const int fd = connect_loopback(source.peer.port());
  receive_exactly(fd, buffer.data(), buffer.size(), total);
  const double elapsed = seconds_since(start);
  ::close(fd);
  return total / elapsed;
}

std::vector<double> raw_round_trips(std::uint16_t port) {
  const int fd = connect_loopback(port);
  const auto chunk = random_bytes(kLatencyBytes);
  std::vector<std::uint8_t> buffer(kLatencyBytes);
  std::vector<double> samples;
  // Strictly one message at a time: the full echo is read before the next send, so no sample
  // includes queueing behind an earlier round.
  for (int round = 0; round < kWarmUpRounds + kLatencyRounds; ++round) {
    const auto start = Clock::now();
    send_all(fd, chunk.data(), chunk.size());
    receive_exactly(fd, buffer.data(), buffer.size(), chunk.size());
    if (round >= kWarmUpRounds) samples.push_back(micros(Clock::now() - start));
  }
  ::close(fd);
  return samples;
}

// ---- relay ----

class Relay {
 public:
  // Builds a whole application with the counting sink as its platform, so commands and events take
  // the framework's own route with no real page. The exit state is handed over after the build,
  // before any command is dispatched.
  Relay() {
    fw::FrameworkContext context;
    context.access_check = [](auto&, auto&, auto&) { return fw::AccessDecision{true, {}}; };
    fw::ApplicationBuilder builder(fw::core_group_plugins());
    builder.plugin(exitnode::init_exitnode_plugin());
    auto built = std::move(builder).build(context, sink);
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
    app_->handle().manage_shared_state(std::make_shared<exitnode::ExitState>());
  }

  // Turns the asynchronous dispatch into a blocking call. The callback refers to the local
  // promise, which stays alive because the function waits for the answer.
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

  // The commands checked here succeed with null. Anything else, an error or an unexpected value,
  // becomes an exception carrying its text.
  void expect_null(const fw::CommandOutcome& outcome) {
    if (!outcome || !outcome->is_null()) {
      throw std::runtime_error(outcome ? outcome->dump() : outcome.error());
    }
  }

  void open(std::uint32_t stream, std::uint16_t port) {
    expect_null(call("exit_open", {{"stream", stream}, {"host", "127.0.0.1"}, {"port", port}}));
  }

  // Shared with the application as its platform and read directly by the measuring functions. As
  // it is declared before app_, this reference outlives the application.
  const std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();

 private:
  // Held in an optional because the application exists only after the builder has run in the
  // constructor's body.
  std::optional<fw::Application> app_;
};

// Encoding happens here, outside the timed part of the callers. A 16384-byte chunk becomes 5462
// groups of 4, or 21848 characters.
fw::JsonValue write_args(std::uint32_t stream, std::size_t bytes) {
  return {{"stream", stream}, {"data", fw::encode_base64(random_bytes(bytes))}};
}

// Writes go one after another, each awaited, as a page that keeps its chunks in order does. The
// arguments are built for each call, as the bridge builds them from the page's message.
double relay_up(Relay& relay, std::uint32_t stream, std::size_t total) {
  SinkPeer sink(total);
  relay.open(stream, sink.peer.port());
  const auto args = write_args(stream, kChunkBytes);
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < total; sent += kChunkBytes) {
    // Passing the arguments by value copies the encoded text for every call, and that copy belongs
    // to the measured cost.
    relay.expect_null(relay.call("exit_write", args));
  }
  const auto end = sink.done.get_future().get();
  // Comes after the end time has been taken, so closing the stream is not part of the rate.
  relay.expect_null(relay.call("exit_close", {{"stream", stream}}));
  return total / std::chrono::duration<double>(end - start).count();
}

double relay_down(Relay& relay, std::uint32_t stream, std::size_t total) {
  SourcePeer source(total);
  // The sink counts across all runs, so the starting value has to be read before the open, after
  // which data may arrive at any moment.
  const std::size_t base = relay.sink->bytes.load();
  const auto start = Clock::now();
  relay.open(stream, source.peer.port());
  relay.sink->wait_for(base + total);
  const double elapsed = seconds_since(start);
  // Must come before the return: the source peer waits for its connection to close, and its
  // destructor joins that thread.
  relay.expect_null(relay.call("exit_close", {{"stream", stream}}));
  return total / elapsed;
}

std::vector<double> relay_round_trips(Relay& relay, std::uint32_t stream, std::uint16_t port) {
  relay.open(stream, port);
  const auto args = write_args(stream, kLatencyBytes);
  std::vector<double> samples;
  for (int round = 0; round < kWarmUpRounds + kLatencyRounds; ++round) {
    // Lives for one round only, and the callback writes to it. The wait at the end of the loop
    // body keeps it alive until the write has been answered, even when the echo arrives first.
    std::atomic<bool> answered{false};
    const std::size_t base = relay.sink->bytes.load();
    const auto start = Clock::now();
    // Dispatched without waiting for the answer, since the sample ends when the echoed bytes reach
    // the sink, whichever of the two comes first.
    relay.dispatch("exit_write", args, [&answered](fw::CommandOutcome) { answered = true; });
    // The echo may come back in several events. Counting up to the base plus 1024 covers them all,
    // whatever way they are split.
    relay.sink->wait_for(base + kLatencyBytes);
    if (round >= kWarmUpRounds) samples.push_back(micros(Clock::now() - start));
    while (!answered) std::this_thread::yield();
  }
  relay.expect_null(relay.call("exit_close", {{"stream", stream}}));
  return samples;
}

// The median of several runs, raw and relay taking turns so both see the same machine.
template <class Raw, class Relayed>
std::pair<double, double> alternate(Raw raw, Relayed relayed) {
  std::vector<double> raw_rates;
  std::vector<double> relay_rates;
  for (int run = 0; run < kThroughputRuns; ++run) {
    raw_rates.push_back(raw());
    relay_rates.push_back(relayed(run));
  }
  return {median(raw_rates), median(relay_rates)};
}

void print_row(const char* figure, double value, double baseline, const char* unit,
               const char* target) {
  std::printf("%-34s %10.1f %10.1f %-5s %7.2f  %s\n", figure, value, baseline, unit,
              value / baseline, target);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  // Rounds down to whole chunks, as the upward runs need. 512 MiB is 32768 chunks of 16 KiB.
  const std::size_t total = megabytes * 1024 * 1024 / kChunkBytes * kChunkBytes;

  Relay relay;
  // One relay serves all runs, so each run takes a stream number of its own: 1 to 3 going up, 4 to
  // 6 coming down, 7 for the round trips.
  std::uint32_t next_stream = 1;
  const auto [raw_up_rate, relay_up_rate] = alternate(
      [&] { return raw_up(total); }, [&](int) { return relay_up(relay, next_stream++, total); });
  const auto [raw_down_rate, relay_down_rate] =
      alternate([&] { return raw_down(total); },
                [&](int) { return relay_down(relay, next_stream++, total); });

  // The same peer echoes for both sides. The raw connection is closed before the relay opens its
  // own, so they do not compete.
  exitnode::testing::EchoPeer echo;
  const auto raw_trips = raw_round_trips(echo.port());
  const auto relay_trips = relay_round_trips(relay, next_stream++, echo.port());
  std::vector<double> raw_sorted = raw_trips;
  std::vector<double> relay_sorted = relay_trips;
  std::sort(raw_sorted.begin(), raw_sorted.end());
  std::sort(relay_sorted.begin(), relay_sorted.end());
  const double raw_p50 = raw_sorted[raw_sorted.size() / 2];
  const double relay_p50 = relay_sorted[relay_sorted.size() / 2];
  const double raw_p99 = raw_sorted[raw_sorted.size() * 99 / 100];
  const double relay_p99 = relay_sorted[relay_sorted.size() * 99 / 100];

  std::printf(
      "exit-node relay, native path: %zu MiB per throughput run, median of %d runs; "
      "%d round trips\n",
      total / (1024 * 1024), kThroughputRuns, kLatencyRounds);
  std::printf("%-34s %10s %10s %-5s %7s  %s\n", "figure", "relay", "raw TCP", "unit", "ratio",
              "target");
  // Rates are in millions of bytes per second, while the run size printed above is in MiB. The
  // ratio is relay over raw, so 0.85 means the relay reaches 85 % of plain TCP.
  print_row("up: exit_write -> peer", relay_up_rate / 1e6, raw_up_rate / 1e6, "MB/s", ">= 0.80");
  print_row("down: peer -> data events", relay_down_rate / 1e6, raw_down_rate / 1e6, "MB/s",
            ">= 0.80");
  print_row("1 KiB round trip p50", relay_p50, raw_p50, "us", "");
  print_row("1 KiB round trip p99", relay_p99, raw_p99, "us", "");
  std::printf("%-34s %10.1f %10s %-5s %7s  %s\n", "added 1 KiB round trip p50", relay_p50 - raw_p50,
              "", "us", "", "< 50 us");
  return 0;
}
