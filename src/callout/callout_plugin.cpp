/*
 * Turns a page's callout commands into calls of the callout functions. The handler picks a body by
 * command name; each body reads its arguments, returns a failure before changing anything if one
 * is bad, and otherwise calls on. The pending query is answered at once, opening runs as a
 * blocking command, and the rest run as pool tasks.
 */
#include "src/callout/callout_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "src/callout/callout_commands.hpp"
#include "src/callout/callout_state.hpp"

namespace qor::callout {
namespace {

// Runs `body(call)` as one task on the pool; the task answers with the body's outcome.
template <class Body>
void run_as_task(fw::CommandCall& call, Body body) {
  // The call is moved into the task, so nothing may read it through the reference after this.
  fw::spawn_command_future(
      std::move(call),
      [body = std::move(body)](fw::CommandCall call) -> fw::asio::awaitable<fw::CommandOutcome> {
        // The body never suspends, so it holds its thread until it returns.
        co_return body(call);
      });
}

fw::CommandOutcome show(const fw::CommandCall& call) {
  auto callout = fw::command_arg_json(call, "callout");
  if (!callout) return fw::fail(callout.error());
  // The caller's label is recorded with the callout and later finds the window to answer, so a
  // call without one is refused.
  if (call.window_label.empty()) {
    return fw::fail(fw::argument_error(call.command, "webviewWindow", "the caller is no window"));
  }
  return callout_show(call.app, call.window_label, *callout);
}

fw::CommandOutcome answer(const fw::CommandCall& call) {
  auto id = fw::command_arg_string(call, "id");
  if (!id) return fw::fail(id.error());
  auto custom_id = fw::command_arg_optional_string(call, "customId");
  if (!custom_id) return fw::fail(custom_id.error());
  // The outer result has been checked; what is passed on is still an optional, empty when the page
  // gave no customId.
  callout_answer(call.app, *id, *custom_id);
  return nullptr;
}

fw::CommandOutcome reply(const fw::CommandCall& call) {
  auto id = fw::command_arg_string(call, "id");
  if (!id) return fw::fail(id.error());
  auto text = fw::command_arg_string(call, "text");
  if (!text) return fw::fail(text.error());
  callout_reply(call.app, *id, *text);
  return nullptr;
}

fw::CommandOutcome open(const fw::CommandCall& call) {
  auto id = fw::command_arg_string(call, "id");
  if (!id) return fw::fail(id.error());
  callout_open(call.app, call.window_label, *id);
  return nullptr;
}

fw::CommandOutcome hide(const fw::CommandCall& call) {
  auto id = fw::command_arg_optional_string(call, "id");
  if (!id) return fw::fail(id.error());
  // Without an id this hides whichever callout is pending; with "a" it hides only "a".
  hide_callout(call.app, *id);
  return nullptr;
}

}  // namespace

fw::PluginDefinition init_callout_plugin() {
  auto plugin =
      fw::new_plugin_builder("qor-callout").command_handler(callout_invoke_handler).build();
  // A definition must be returned, so a failed build ends the process with status 101.
  if (!plugin) {
    std::fprintf(stderr, "valid plugin: %s\n", plugin.error().c_str());
    std::exit(101);
  }
  return std::move(*plugin);
}

bool callout_invoke_handler(fw::CommandCall& call) {
  if (call.command == "callout_pending") {
    call.resolver.resolve(pending_copy(*callout_state(call.app)));
    return true;
  }
  if (call.command == "callout_show") {
    run_as_task(call, show);
  } else if (call.command == "callout_answer") {
    run_as_task(call, answer);
  } else if (call.command == "callout_reply") {
    run_as_task(call, reply);
  } else if (call.command == "callout_open") {
    // Whether the owner may come forward is read from the windows, which waits on the main thread.
    fw::spawn_blocking_command(std::move(call), open);
  } else if (call.command == "callout_hide") {
    run_as_task(call, hide);
  } else {
    // The call has not been moved from on this path, so the caller still holds it whole.
    return false;
  }
  return true;
}

}  // namespace qor::callout
