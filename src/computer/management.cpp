/*
 * Carries out the management commands for the driver: installing it, asking for its permissions,
 * bringing its service up, enabling its autostart and ending its sessions. Commands that need the
 * driver look up its executable first and fail with one fixed text when there is none. Those that
 * end sessions work on the shared ComputerState, whose table is changed under its asynchronous
 * lock.
 */
#include "src/computer/management.hpp"

#include <chrono>

#include "build_settings.hpp"
#include "framework/core/text/white_space.hpp"
#include "src/computer/driver_runner.hpp"
#include "src/computer/driver_service.hpp"
#include "src/computer/text_rules.hpp"
#include "src/verified_script/verified_script.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kInstallLimit = 600s;
constexpr auto kAutostartLimit = 300s;
constexpr auto kStopLimit = 20s;
constexpr std::string_view kNotInstalled = "Cua Driver is not installed";
// Killing and clearing happen under one hold of the table lock, so no session can enter or leave
// the table between the two. The kill is explicit because a running request may still share
// ownership of its session.
asio::awaitable<void> end_all_sessions(ComputerState& state) {
  const auto guard = co_await state.sessions_lock.lock();
  for (auto& [name, session] : state.sessions) kill_session_child(*session);
  state.sessions.clear();
}

}  // namespace

std::string driver_install_command_text(std::string_view script_url,
                                        std::string_view script_sha256) {
  // Only the end of the address is checked here; the digest goes on to verified_script_command
  // together with the address.
  if (!script_url.ends_with("/driver/install.ps1")) {
    return fw::refusal_command(
        "The driver install script was not run: its location is not the driver's install script.");
  }
  const std::string pin =
      "$env:CUA_DRIVER_RS_VERSION = '" + std::string(kPinnedDriverVersion) + "'";
  return fw::verified_script_command({"driver install script", script_url, script_sha256, pin});
}

asio::awaitable<fw::CommandOutcome> computer_install() {
  const auto run = co_await run_driver(
      "powershell",
      arg_list(
          "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
          driver_install_command_text(settings::kDriverInstallUrl, settings::kDriverInstallSha256)),
      kInstallLimit);
  // Both outcomes go through join_output_lines, so the caller sees just the last lines of a long
  // installer output.
  if (!run) co_return fw::fail(join_output_lines(run.error()));
  co_return fw::JsonValue(join_output_lines(*run));
}

asio::awaitable<fw::CommandOutcome> computer_grant() {
  const auto driver = find_driver_executable();
  if (!driver) co_return fw::fail(std::string(kNotInstalled));
  (void)co_await ensure_driver_running(*driver);
  // The optional holds an error text, so a value here means failure, the reverse of the Result
  // checks elsewhere.
  if (auto error = co_await start_detached(*driver, arg_list("permissions", "grant"),
                                           fw::StdioMode::Inherit)) {
    co_return fw::fail(std::move(*error));
  }
  co_return nullptr;
}

asio::awaitable<fw::CommandOutcome> computer_restart_driver() {
  const auto driver = find_driver_executable();
  if (!driver) co_return fw::fail(std::string(kNotInstalled));
  (void)co_await ensure_driver_running(*driver);
  co_return nullptr;
}

asio::awaitable<fw::CommandOutcome> computer_allow_admin(std::shared_ptr<ComputerState> state) {
  const auto driver = find_driver_executable();
  if (!driver) co_return fw::fail(std::string(kNotInstalled));
  const auto enabled =
      co_await run_driver(*driver, arg_list("autostart", "enable"), kAutostartLimit);
  // Returns before any session is touched, so a failed `autostart enable` leaves running sessions
  // as they were.
  if (!enabled) co_return fw::fail(std::string(fw::trim_white_space(enabled.error())));
  // From here on the open sessions are gone, even when the service does not come back and the
  // command fails.
  co_await end_all_sessions(*state);
  (void)co_await run_driver(*driver, arg_list("stop"), kStopLimit);
  if (!co_await ensure_driver_running(*driver)) {
    co_return fw::fail("Cua Driver's background service did not start again");
  }
  co_return nullptr;
}

asio::awaitable<fw::CommandOutcome> computer_stop(std::shared_ptr<ComputerState> state) {
  // Kills only the session children; unlike computer_allow_admin it sends the driver no `stop`.
  co_await end_all_sessions(*state);
  co_return nullptr;
}

}  // namespace qor::computer
