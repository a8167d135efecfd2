/*
 * Connects the computer commands to the functions that carry them out. Setup hands one shared
 * ComputerState to the application, and the handler then picks a branch by command name. Only the
 * allow-list change is answered before the handler returns; the other commands move the call into
 * a spawned task that answers later. Commands that need the shared state go through one helper,
 * which looks it up inside the task. A known name gives true even when its arguments are rejected.
 */
#include "src/computer/computer_plugin.hpp"

#include <memory>

#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "src/computer/allow_list.hpp"
#include "src/computer/computer_state.hpp"
#include "src/computer/management.hpp"
#include "src/computer/status_report.hpp"
#include "src/computer/tool_call.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;

// Runs a command body that takes the managed state as a task; the framework's missing-state
// error answers the call when the state is not there.
template <class Body>
void spawn_with_state(fw::CommandCall& call, Body body) {
  // The caller's `call` is moved from here on and must not be used after this function returns.
  fw::spawn_command_future(
      std::move(call),
      [body = std::move(body)](fw::CommandCall call) -> asio::awaitable<fw::CommandOutcome> {
        auto state = call.app.state<ComputerState>();
        if (!state) co_return fw::fail(state.error());
        // Awaiting the body here, rather than returning its task, keeps `call` alive in this
        // coroutine while the body still refers to it.
        co_return co_await body(call, std::move(*state));
      });
}

asio::awaitable<fw::CommandOutcome> computer_call_command(const fw::CommandCall& call,
                                                          std::shared_ptr<ComputerState> state) {
  // Arguments are read one at a time and the first failure answers the call, so computer_call
  // starts only when all four were accepted.
  auto session = fw::command_arg_string(call, "session");
  if (!session) co_return fw::fail(session.error());
  auto tool = fw::command_arg_string(call, "tool");
  if (!tool) co_return fw::fail(tool.error());
  auto args = fw::command_arg_json(call, "args");
  if (!args) co_return fw::fail(args.error());
  auto timeout = fw::command_arg_optional_u64(call, "timeoutMs");
  if (!timeout) co_return fw::fail(timeout.error());
  co_return co_await computer_call(std::move(state), std::move(*session), std::move(*tool),
                                   std::move(*args), *timeout);
}

}  // namespace

fw::PluginDefinition init_computer_plugin() {
  auto plugin = fw::new_plugin_builder("qor-computer")
                    .command_handler(computer_invoke_handler)
                    .setup(setup_computer_plugin)
                    .build();
  // A definition the builder refuses stops the process here instead of leaving the program without
  // these commands.
  if (!plugin) fw::fatal_stop("valid plugin");
  return std::move(*plugin);
}

fw::Result<void> setup_computer_plugin(const fw::ApplicationHandle& app) {
  // The state needs the application's executor for its session lock. The commands that look up the
  // state depend on this step having run.
  app.manage_shared_state(std::make_shared<ComputerState>(app.executor()));
  return {};
}

bool computer_invoke_handler(fw::CommandCall& call) {
  // A reference into `call`: once a branch has moved the call into a task the name must not be
  // read again, so those branches return at once.
  const std::string& name = call.command;
  if (name == "computer_allow") {
    auto workspace = fw::command_arg_string(call, "workspace");
    if (!workspace) {
      call.resolver.reject(workspace.error());
      return true;
    }
    auto on = fw::command_arg_bool(call, "on");
    if (!on) {
      call.resolver.reject(on.error());
      return true;
    }
    // Runs to its end before the handler returns, file access included.
    auto allowed = computer_allow(call.app, *workspace, *on);
    call.resolver.respond(allowed ? fw::CommandOutcome(nullptr) : fw::fail(allowed.error()));
    return true;
  }
  if (name == "computer_status") {
    fw::spawn_command_future(std::move(call),
                             [](fw::CommandCall call) -> asio::awaitable<fw::CommandOutcome> {
                               co_return co_await computer_status(call.app);
                             });
    return true;
  }
  if (name == "computer_install" || name == "computer_grant" || name == "computer_restart_driver") {
    fw::spawn_command_future(std::move(call),
                             [](fw::CommandCall call) -> asio::awaitable<fw::CommandOutcome> {
                               // The task reads the name from its own call, since the handler's
                               // has been moved. The last return serves the one name left, so a
                               // name added to the outer condition needs its own test before it.
                               if (call.command == "computer_install")
                                 co_return co_await computer_install();
                               if (call.command == "computer_grant")
                                 co_return co_await computer_grant();
                               co_return co_await computer_restart_driver();
                             });
    return true;
  }
  if (name == "computer_allow_admin") {
    spawn_with_state(call, [](const fw::CommandCall&, std::shared_ptr<ComputerState> state) {
      return computer_allow_admin(std::move(state));
    });
    return true;
  }
  if (name == "computer_stop") {
    spawn_with_state(call, [](const fw::CommandCall&, std::shared_ptr<ComputerState> state) {
      return computer_stop(std::move(state));
    });
    return true;
  }
  if (name == "computer_call") {
    spawn_with_state(call, computer_call_command);
    return true;
  }
  // The call is neither answered nor moved on this path.
  return false;
}

}  // namespace qor::computer
