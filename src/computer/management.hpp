#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/dispatch/command.hpp"
#include "src/computer/computer_state.hpp"

namespace qor::computer {

inline constexpr std::string_view kPinnedDriverVersion = "0.30.4";

// The PowerShell command text that pins the driver version, fetches the install script from
// `script_url`, and runs it only when its SHA-256 equals `script_sha256`. A location that is not a
// plain https address of ".../driver/install.ps1", or a digest that is not 64 hex digits, gives a
// text that only reports the refusal and exits with code 1.
std::string driver_install_command_text(std::string_view script_url,
                                        std::string_view script_sha256);

boost::asio::awaitable<fw::CommandOutcome> computer_install();
boost::asio::awaitable<fw::CommandOutcome> computer_grant();
boost::asio::awaitable<fw::CommandOutcome> computer_restart_driver();
boost::asio::awaitable<fw::CommandOutcome> computer_allow_admin(
    std::shared_ptr<ComputerState> state);
boost::asio::awaitable<fw::CommandOutcome> computer_stop(std::shared_ptr<ComputerState> state);

}  // namespace qor::computer
