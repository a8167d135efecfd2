#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/async/child_process.hpp"
#include "framework/core/base/result.hpp"
#include "src/server_setup/setup_state.hpp"

namespace qor::server_setup {

// PowerShell statements that download origin + "/install.ps1", check its SHA-256 against
// `script_sha256` (64 hex digits) and run it in the same process only when it matches. Without a
// valid digest or a plain https origin they refuse at once. Nothing in them comes from a page.
std::string installer_command_text(std::string_view service_origin, std::string_view script_sha256);

// The installer child: hidden "powershell" running installer_command_text for the configured
// service origin and digest, with QOR_AUTO=1 and NO_COLOR=1, standard input from the null device,
// both outputs piped, and left running when its handle is released.
fw::ChildSpec installer_command();

// Starts a run unless one is in progress (then nothing changes). A failed start ends the run with
// one "could not start the installer: " line and answers the bare error.
fw::Result<void> setup_start(const std::shared_ptr<SetupState>& state,
                             const boost::asio::any_io_executor& executor);

// Terminates the running installer alone (not what it started); the waiter then ends the run.
void setup_cancel(SetupState& state);

// Polls the stored installer every 500 ms; once it has exited, was taken by a cancel or cannot be
// asked, waits 300 ms more for the output to settle and marks the run ended.
boost::asio::awaitable<void> wait_for_installer(std::shared_ptr<SetupState> state);

}  // namespace qor::server_setup
