#include <limits>

#include "framework/core/application.hpp"
#include "framework/core/command_args.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/plugin_support.hpp"

namespace qor::fw {
namespace {

// The exit code: absent means 0; otherwise a whole number that fits a process's exit status type.
Result<int> exit_code_arg(const CommandCall& call) {
  const auto it = call.args.find("code");
  if (it == call.args.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) {
    return fail(argument_error(call.command, "code",
                               std::string("invalid type: expected i32, got ") + it->type_name()));
  }
  constexpr auto low = std::numeric_limits<int>::min();
  constexpr auto high = std::numeric_limits<int>::max();
  const bool fits = it->is_number_unsigned()
                        ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                        : it->get<std::int64_t>() >= low && it->get<std::int64_t>() <= high;
  if (!fits) {
    return fail(
        argument_error(call.command, "code", "number " + it->dump() + " out of range for i32"));
  }
  return static_cast<int>(it->get<std::int64_t>());
}

}  // namespace

PluginDefinition process_plugin() {
  return plugin_of("process", [](CommandCall& call) {
    if (call.command == "exit") {
      auto code = exit_code_arg(call);
      if (!code) return call.resolver.reject(code.error()), true;
      call.resolver.resolve(nullptr);
      call.app.exit(*code);
      return true;
    }
    if (call.command == "restart") {
      answer(call, call.app.platform().restart());
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
