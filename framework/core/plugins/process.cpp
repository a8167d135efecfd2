#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {

PluginDefinition process_plugin(std::function<std::chrono::steady_clock::time_point()> now) {
  const auto started = now();
  return plugin_of("process", [now = std::move(now), started](CommandCall& call) {
    if (call.command == "exit") {
      const auto code = command_arg_optional_i32(call, "code");
      if (!code) return call.resolver.reject(code.error()), true;
      call.resolver.resolve(nullptr);
      call.app.exit(code->value_or(0));
      return true;
    }
    if (call.command == "restart") {
      if (now() - started < kRestartQuietPeriod) {
        call.resolver.reject("restart refused: the program started less than " +
                             std::to_string(kRestartQuietPeriod.count()) +
                             " seconds ago; ask again later");
        return true;
      }
      answer(call, call.app.platform().restart());
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
