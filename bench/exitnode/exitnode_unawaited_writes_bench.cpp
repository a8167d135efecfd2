// Resident memory while a page writes to a peer that never reads without awaiting its writes: the
// writes taken, the writes refused and the peak resident growth.
//
// Usage: exitnode_unawaited_writes_bench [writes of 1 MiB, default 300]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/text/base64_codec.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/exitnode/exit_state.hpp"
#include "src/exitnode/exitnode_plugin.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"

namespace {

using namespace qor;
using namespace std::chrono_literals;

// Builds an application on a fake platform, opens stream 1 to a loopback listener and issues the
// exit_write calls back to back, none waiting for the answer to the one before. The answers only
// bump counters, while a sampler thread keeps the highest resident size seen. After a fixed pause
// the totals are printed, then the streams are reset and the peer closed.
constexpr std::size_t kMiB = 1024 * 1024;

// The second number in statm is the resident size in pages, hence the multiplication: 2560 pages
// of 4096 bytes are 10 MiB. If the file cannot be read, the result is 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void call(const fw::ApplicationHandle& app, const std::string& command, fw::JsonValue args,
          std::function<void(fw::CommandOutcome)> done) {
  fw::dispatch_command(app, "main", fw::CallerOrigin::local_page(),
                       "plugin:qor-exitnode|" + command, std::move(args),
                       fw::CommandResolver(std::move(done)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t writes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  try {
    fw::FrameworkContext context;
    // Each command is allowed with no scopes, so a refused write does not come from the access
    // check.
    context.access_check = [](auto&, auto&, auto&) { return fw::AccessDecision{true, {}}; };
    fw::ApplicationBuilder builder(fw::core_group_plugins());
    builder.plugin(exitnode::init_exitnode_plugin());
    auto built = std::move(builder).build(context, std::make_shared<fw::testing::FakePlatform>());
    if (!built) throw std::runtime_error(built.error());
    std::optional<fw::Application> app(std::move(*built));
    const auto handle = app->handle();
    handle.manage_shared_state(std::make_shared<exitnode::ExitState>());

    exitnode::testing::PeerListener listener;
    std::promise<fw::CommandOutcome> opened;
    call(handle, "exit_open", {{"stream", 1}, {"host", "127.0.0.1"}, {"port", listener.port()}},
         [&](fw::CommandOutcome outcome) { opened.set_value(outcome); });
    // A null peer ends the test before the future is read, so a failed accept does not wait for an
    // answer to exit_open.
    auto peer = listener.accept();
    if (!peer || !opened.get_future().get()) throw std::runtime_error("cannot open the stream");

    const std::string block(kMiB, 'x');
    const std::string data = fw::encode_base64(
        std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    // The baseline is taken once the block and its base64 text exist, so neither counts as growth.
    // Peak starts from the same value, which keeps peak - start from going below zero.
    const std::size_t start = resident_bytes();
    std::atomic<bool> running{true};
    std::atomic<std::size_t> peak{start};
    std::thread sampler([&] {
      while (running) {
        // Only this thread writes peak, so a separate load and store cannot lose an update.
        peak = std::max(peak.load(), resident_bytes());
        std::this_thread::sleep_for(2ms);
      }
    });
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> refused{0};
    for (std::size_t write = 0; write < writes; ++write) {
      call(handle, "exit_write", {{"stream", 1}, {"data", data}},
           [&](const fw::CommandOutcome& outcome) { ++(outcome ? taken : refused); });
    }
    // Writes still unanswered after this pause are reported as waiting: of 300 writes, 20 taken
    // and 270 refused leave 10.
    std::this_thread::sleep_for(500ms);
    running = false;
    sampler.join();
    std::printf(
        "%zu unawaited writes of 1 MiB to a peer that never reads: %zu taken, %zu refused, "
        "%zu waiting; peak resident growth %.1f MiB\n",
        writes, taken.load(), refused.load(), writes - taken - refused,
        double(peak - start) / double(kMiB));

    std::promise<fw::CommandOutcome> reset;
    call(handle, "exit_reset", fw::JsonValue::object(),
         [&](fw::CommandOutcome outcome) { reset.set_value(outcome); });
    // The callback refers to the local promise, so the answer must arrive before this block ends.
    reset.get_future().wait();
    peer->close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
