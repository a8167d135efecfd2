/*
 * Routes the page's commands by name and answers them through the call's resolver. Opening runs as
 * a spawned task and a write answers for itself, possibly later, while the other commands are
 * answered before the handler returns. Closing, resetting and the end of a window all act through
 * the shared ExitState; without it the two commands fail and a destroyed window cuts nothing.
 */
#include "src/exitnode/exitnode_plugin.hpp"

#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "src/exitnode/exit_commands.hpp"

namespace qor::exitnode {

fw::CommandOutcome exit_close(const fw::CommandCall& call) {
  const auto state = call.app.state<ExitState>();
  if (!state) return fw::fail(state.error());
  const auto stream = fw::command_arg_u32(call, "stream");
  if (!stream) return fw::fail(stream.error());
  (*state)->close(*stream);
  return fw::JsonValue(nullptr);
}

fw::CommandOutcome exit_reset(const fw::CommandCall& call) {
  const auto state = call.app.state<ExitState>();
  if (!state) return fw::fail(state.error());
  (*state)->drop_all();
  // What the queues held is freed: the heap it took goes back to the system.
  call.app.platform().give_back_freed_memory();
  return fw::JsonValue(nullptr);
}

fw::PluginDefinition init_exitnode_plugin() {
  return fw::PluginDefinition{"qor-exitnode", exitnode_invoke_handler, nullptr};
}

void on_exitnode_window_event(const fw::ApplicationHandle& app, const std::string& label,
                              fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::Destroyed) return;
  if (const auto state = app.state<ExitState>()) (*state)->cut_window(label);
}

bool exitnode_invoke_handler(fw::CommandCall& call) {
  const std::string& command = call.command;
  if (command == "exit_open") {
    // The call is moved into the task, and `command` refers to a string inside it, so neither may
    // be read after this line.
    fw::spawn_command_future(std::move(call), exit_open);
  } else if (command == "exit_write") {
    exit_write(call);
  } else if (command == "exit_close") {
    call.resolver.respond(exit_close(call));
  } else if (command == "exit_reset") {
    call.resolver.respond(exit_reset(call));
  } else if (command == "exit_available") {
    call.resolver.resolve(true);
  } else {
    return false;
  }
  return true;
}

}  // namespace qor::exitnode
