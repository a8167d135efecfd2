/*
 * Routes the setup commands by name to the functions that do the work. setup_available,
 * setup_local and setup_status are answered before the handler returns, while setup_start and
 * setup_cancel are spawned as tasks that carry the shared state with them. A caller starts a run
 * with one command and learns its progress by asking for the status with another.
 */
#include "src/server_setup/plugin.hpp"

#include <memory>

#include "framework/core/async/task_pool.hpp"
#include "src/server_setup/installer_run.hpp"
#include "src/server_setup/local_setup.hpp"
#include "src/server_setup/setup_state.hpp"

namespace qor::server_setup {
namespace {

// Runs `body(call, state)` as a task once the managed state is found; the framework's
// missing-state error otherwise, before the body runs.
template <class Body>
void with_state_task(fw::CommandCall& call, Body body) {
  // The state is looked up first because a rejection needs `call`, which is moved into the task
  // below. Callers must not touch `call` after this function returns.
  auto state = call.app.state<SetupState>();
  if (!state) return call.resolver.reject(state.error());
  fw::spawn_command_future(std::move(call),
                           [state = std::move(*state), body = std::move(body)](
                               fw::CommandCall call) -> fw::asio::awaitable<fw::CommandOutcome> {
                             co_return body(call, state);
                           });
}

}  // namespace

fw::PluginDefinition init_server_setup_plugin() {
  return *fw::new_plugin_builder("qor-server-setup")
              .command_handler(server_setup_invoke_handler)
              .build();
}

bool server_setup_invoke_handler(fw::CommandCall& call) {
  if (call.command == "setup_available") {
    call.resolver.resolve(true);
    return true;
  }
  if (call.command == "setup_local") {
    call.resolver.resolve(local_setup_info());
    return true;
  }
  if (call.command == "setup_status") {
    auto state = call.app.state<SetupState>();
    if (!state) {
      call.resolver.reject(state.error());
    } else {
      // copy_status releases the lock when it returns, so building the JSON does not hold up the
      // output readers.
      call.resolver.resolve(setup_status_answer(copy_status(**state)));
    }
    return true;
  }
  if (call.command == "setup_start") {
    with_state_task(call,
                    [](const fw::CommandCall& call,
                       const std::shared_ptr<SetupState>& state) -> fw::CommandOutcome {
                      // Only an error returned by setup_start fails the command; otherwise the
                      // answer is null and carries no result of the run.
                      if (auto started = setup_start(state, call.app.executor()); !started) {
                        return fw::fail(started.error());
                      }
                      return nullptr;
                    });
    return true;
  }
  if (call.command == "setup_cancel") {
    with_state_task(
        call,
        [](const fw::CommandCall&, const std::shared_ptr<SetupState>& state) -> fw::CommandOutcome {
          setup_cancel(*state);
          return nullptr;
        });
    return true;
  }
  return false;
}

}  // namespace qor::server_setup
