/*
 * Runs the install script in a PowerShell child and follows it to its end. setup_start claims the
 * run, spawns the child, hands its two pipes to output readers, stores the handle in the shared
 * state and spawns the waiter, which polls that handle and ends the run. A cancel takes the handle
 * out of the state, which the waiter sees at its next look. child_lock guards the handle and the
 * cancel count, status_lock the status and the run number; the two are never held together here.
 */
#include "src/server_setup/installer_run.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "build_settings.hpp"
#include "framework/core/async/task_pool.hpp"
#include "src/server_setup/output_reader.hpp"
#include "src/verified_script/verified_script.hpp"

namespace qor::server_setup {
namespace {

using namespace std::chrono_literals;

// Only "https://" and a host with an optional port: the origin goes into a PowerShell string
// literal, so it may hold no quote of any kind.
bool is_plain_https_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  // The scheme must match in lower case and something must follow it. A slash is refused below,
  // even a trailing one, so the appended script path comes straight after the host and port.
  if (!origin.starts_with(kScheme) || origin.size() == kScheme.size()) return false;
  for (const char c : origin.substr(kScheme.size())) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string installer_command_text(std::string_view service_origin,
                                   std::string_view script_sha256) {
  // A path in the origin setting would change which script is fetched.
  if (!is_plain_https_origin(service_origin)) {
    return fw::refusal_command(
        "The install script was not run: its location is not an https origin.");
  }
  const std::string location = std::string(service_origin) + "/install.ps1";
  return fw::verified_script_command({"install script", location, script_sha256, {}});
}

fw::ChildSpec installer_command() {
  fw::ChildSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
               installer_command_text(settings::kServiceOrigin, settings::kServiceInstallSha256)};
  spec.extra_env = {{"QOR_AUTO", "1"}, {"NO_COLOR", "1"}};
  spec.stdin_mode = fw::StdioMode::Null;
  spec.stdout_mode = fw::StdioMode::Pipe;
  spec.stderr_mode = fw::StdioMode::Pipe;
  spec.kill_on_drop = false;
  return spec;
}

namespace {

// An exception while starting is a start failure too, so that the run never stays "running".
fw::Result<std::unique_ptr<fw::ChildProcess>> start_installer(
    const boost::asio::any_io_executor& executor) {
  try {
    return fw::ChildProcess::spawn(installer_command(), executor);
  } catch (const std::exception& e) {
    return fw::fail(e.what());
  }
}

}  // namespace

fw::Result<void> setup_start(const std::shared_ptr<SetupState>& state,
                             const boost::asio::any_io_executor& executor) {
  // A cancel that comes after this point but before the child is stored still ends this run.
  std::uint64_t cancels_before;
  {
    std::lock_guard lock(state->child_lock);
    cancels_before = state->cancels;
  }
  std::uint64_t run;
  {
    std::lock_guard lock(state->status_lock);
    // A start during a run answers success and leaves the status alone. Testing and setting the
    // flag under one lock lets only one of two concurrent calls go on to spawn.
    if (state->status.running) return {};
    state->status = SetupStatus{};
    state->status.running = true;
    run = ++state->run;
  }

  auto started = start_installer(executor);
  if (!started) {
    std::lock_guard lock(state->status_lock);
    state->status.running = false;
    state->status.done = true;
    state->status.lines.push_back("could not start the installer: " + started.error());
    return fw::fail(started.error());
  }
  std::unique_ptr<fw::ChildProcess> child = std::move(*started);
  // Both pipes are taken while the handle is still local: once it is stored, a cancel may take it
  // away at any moment.
  fw::spawn_task(executor, installer_output_reader(child->take_stdout(), state, run));
  fw::spawn_task(executor, installer_output_reader(child->take_stderr(), state, run));

  std::unique_ptr<fw::ChildProcess> released;
  std::unique_ptr<fw::ChildProcess> cancelled;
  {
    std::lock_guard lock(state->child_lock);
    released = std::move(state->child);
    // Say the count was 2 before the spawn: a cancel during it cannot find this child and only
    // raises the count to 3. The mismatch keeps the child out of the state and has it killed
    // below, and the waiter, finding nothing stored, ends the run.
    if (state->cancels == cancels_before) {
      state->child = std::move(child);
    } else {
      cancelled = std::move(child);
    }
  }
  if (cancelled) (void)cancelled->kill();
  released.reset();
  cancelled.reset();
  fw::spawn_task(executor, wait_for_installer(state));
  return {};
}

void setup_cancel(SetupState& state) {
  std::unique_ptr<fw::ChildProcess> child;
  {
    std::lock_guard lock(state.child_lock);
    child = std::move(state.child);
    ++state.cancels;
  }
  if (child) (void)child->kill();
}

boost::asio::awaitable<void> wait_for_installer(std::shared_ptr<SetupState> state) {
  std::optional<std::int32_t> exit_code;
  while (true) {
    co_await fw::sleep_for(500ms);
    bool ended = false;
    std::unique_ptr<fw::ChildProcess> finished;
    {
      std::lock_guard lock(state->child_lock);
      if (!state->child) {
        ended = true;
      } else if (auto polled = state->child->try_wait(); !polled) {
        ended = true;
      } else if (*polled) {
        ended = true;
        // A process ended by a signal has no exit code.
        if ((*polled)->code) exit_code = static_cast<std::int32_t>(*(*polled)->code);
        // Moved out so that the handle is destroyed after child_lock is released and a later
        // cancel finds nothing to kill.
        finished = std::move(state->child);
      }
    }
    if (ended) break;
  }
  co_await fw::sleep_for(300ms);
  std::lock_guard lock(state->status_lock);
  state->status.running = false;
  state->status.done = true;
  state->status.exit_code = exit_code;
  // An empty exit code does not equal 0, so a cancelled run, a failed poll or an end by signal
  // leaves `ok` false.
  state->status.ok = exit_code == 0;
}

}  // namespace qor::server_setup
