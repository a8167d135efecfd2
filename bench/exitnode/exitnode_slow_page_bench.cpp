// Resident memory of a download from a fast loopback peer to pages that take events slowly, as a
// busy main thread would: each event waits in a queue in front of a "main thread" that hands one
// over every so often.
//
//   paced:      the page sink reports each event delivered once its main thread has handed it over,
//               so the reader is held to its bound of undelivered text.
//   unpaced:    the sink reports each event delivered as soon as it is queued, as a platform that
//               never reports would leave the reader: events pile up in the queue.
//
// Usage: exitnode_slow_page_bench [megabytes, default 1024]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/exitnode/exit_state.hpp"
#include "src/exitnode/exitnode_plugin.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"

namespace {

using namespace qor;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
// What the slow main thread spends on each event.
constexpr auto kDeliveryTime = 50us;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A page sink with a main thread of its own that hands over one queued event per kDeliveryTime.
class SlowPageSink : public fw::testing::FakePlatform {
 public:
  explicit SlowPageSink(bool paced) : paced_(paced), main_([this] { run(); }) {}
  ~SlowPageSink() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    main_.join();
  }

  fw::Result<void> emit_to_pages(const std::string&, const std::string& payload) override {
    queue(payload, {});
    return {};
  }
  fw::Result<void> emit_to_pages_then(const std::string&, const std::string& payload,
                                      std::function<void(bool handled)> taken) override {
    if (paced_) {
      queue(payload, std::move(taken));
    } else {
      queue(payload, {});
      taken(true);
    }
    return {};
  }

  // Waits until the "closed" event has been handed over.
  void wait_for_closed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
  }

 private:
  struct Event {
    std::string payload;
    std::function<void(bool handled)> taken;
  };

  void queue(const std::string& payload, std::function<void(bool handled)> taken) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({payload, std::move(taken)});
    }
    changed_.notify_all();
  }

  void run() {
    for (;;) {
      Event event;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !events_.empty(); });
        if (events_.empty()) return;
        event = std::move(events_.front());
        events_.pop_front();
      }
      std::this_thread::sleep_for(kDeliveryTime);
      if (event.taken) event.taken(true);
      if (event.payload.ends_with("\"kind\":\"closed\"}")) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
      }
    }
  }

  const bool paced_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  bool stopping_ = false;
  bool closed_ = false;
  std::thread main_;
};

// Peak resident growth over the download of `megabytes` through a sink paced or not.
std::size_t peak_growth(bool paced, std::size_t megabytes) {
  auto sink = std::make_shared<SlowPageSink>(paced);
  fw::FrameworkContext context;
  context.access_check = [](auto&, auto&, auto&) { return fw::AccessDecision{true, {}}; };
  fw::ApplicationBuilder builder(fw::core_group_plugins());
  builder.plugin(exitnode::init_exitnode_plugin());
  auto built = std::move(builder).build(context, sink);
  if (!built) throw std::runtime_error(built.error());
  std::optional<fw::Application> app(std::move(*built));
  app->handle().manage_shared_state(std::make_shared<exitnode::ExitState>());

  exitnode::testing::PeerListener listener;
  std::promise<fw::CommandOutcome> opened;
  fw::dispatch_command(
      app->handle(), "main", fw::CallerOrigin::local_page(), "plugin:qor-exitnode|exit_open",
      {{"stream", 1}, {"host", "127.0.0.1"}, {"port", listener.port()}},
      fw::CommandResolver([&](fw::CommandOutcome outcome) { opened.set_value(outcome); }));
  auto peer = listener.accept();
  if (!peer || !opened.get_future().get()) throw std::runtime_error("cannot open the stream");

  const std::size_t start = resident_bytes();
  std::atomic<bool> running{true};
  std::atomic<std::size_t> peak{start};
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), resident_bytes());
      std::this_thread::sleep_for(5ms);
    }
  });
  const std::string block(kMiB, 'x');
  for (std::size_t sent = 0; sent < megabytes; ++sent) peer->send(block);
  peer->shutdown_send();
  sink->wait_for_closed();
  running = false;
  sampler.join();
  return peak - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  try {
    for (const bool paced : {true, false}) {
      const auto growth = peak_growth(paced, megabytes);
      std::printf("%-8s %6zu MiB download: peak resident growth %8.1f MiB\n",
                  paced ? "paced" : "unpaced", megabytes, double(growth) / double(kMiB));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
