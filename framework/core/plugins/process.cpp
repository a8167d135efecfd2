#include <atomic>
#include <memory>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/restart_schedule.hpp"

namespace qor::fw {
namespace {

using Clock = std::chrono::steady_clock;

// Set while a restart waits for its moment or is under way, so that the asks meanwhile join it
// instead of each keeping a timer and a call of its own. Cleared when the restart fails.
using RestartHeld = std::shared_ptr<std::atomic<bool>>;

// Restarts from the main thread and answers the call there.
void restart_on_main(const ApplicationHandle& app, CommandResolver resolver,
                     std::uint32_t generation, RestartHeld held) {
  app.platform().post_to_main(
      [weak_app = app.weak(), resolver = std::move(resolver), generation, held = std::move(held)] {
        const auto app = weak_app.lock();
        if (!app) return resolver.reject(kClosingError);
        const auto restarted = app->platform().restart(generation);
        if (!restarted) {
          held->store(false);
          return resolver.reject(restarted.error());
        }
        resolver.resolve(nullptr);
      });
}

// The call waits on the I/O pool's timer until the restart's moment; quitting meanwhile drops it.
asio::awaitable<void> hold_restart(CommandCall call, Clock::duration wait, std::uint32_t generation,
                                   RestartHeld held) {
  co_await sleep_for(wait);
  restart_on_main(call.app, call.resolver, generation, std::move(held));
}

}  // namespace

PluginDefinition process_plugin(std::function<Clock::time_point()> now) {
  const auto started = now();
  auto held = std::make_shared<std::atomic<bool>>(false);
  return plugin_of("process", [now = std::move(now), started, held](CommandCall& call) {
    if (call.command == "exit") {
      const auto code = command_arg_optional_i32(call, "code");
      if (!code) return call.resolver.reject(code.error()), true;
      call.resolver.resolve(nullptr);
      call.app.exit(code->value_or(0));
      return true;
    }
    if (call.command == "restart") {
      // One restart at a time: an ask while one is held is answered at once, as the held one
      // will restart the program anyway.
      if (held->exchange(true)) return call.resolver.resolve(nullptr), true;
      const auto uptime = now() - started;
      const auto generation = call.app.platform().restart_generation();
      const auto next = next_restart_generation(generation, uptime);
      const auto wait = restart_hold(generation) - uptime;
      if (wait <= Clock::duration::zero()) {
        const auto restarted = call.app.platform().restart(next);
        if (!restarted) held->store(false);
        answer(call, restarted);
        return true;
      }
      auto executor = call.app.executor();
      spawn_task(executor, hold_restart(std::move(call), wait, next, held));
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
