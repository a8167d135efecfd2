/*
 * Lets a page call a fixed set of driver tools and declares the steps of such a call separately.
 * computer_call joins them: it checks the name against ALLOWED_TOOLS, bounds the wait, finds or
 * starts a session in the shared ComputerState, and shapes the reply. A tool missing from the
 * array is refused before the session table is touched, so a further driver tool becomes callable
 * by adding its exact name there. The array's length is part of its type and has to change with
 * the list.
 */
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/dispatch/command.hpp"
#include "src/computer/computer_state.hpp"

namespace qor::computer {

// The driver tools that a page may call, in their fixed order.
inline constexpr std::array<std::string_view, 35> ALLOWED_TOOLS = {"list_apps",
                                                                   "list_windows",
                                                                   "get_window_state",
                                                                   "verify_state",
                                                                   "get_accessibility_tree",
                                                                   "get_screen_size",
                                                                   "get_desktop_state",
                                                                   "get_cursor_position",
                                                                   "zoom",
                                                                   "launch_app",
                                                                   "kill_app",
                                                                   "bring_to_front",
                                                                   "set_window_frame",
                                                                   "invoke_menu",
                                                                   "click",
                                                                   "double_click",
                                                                   "right_click",
                                                                   "drag",
                                                                   "type_text",
                                                                   "press_key",
                                                                   "hotkey",
                                                                   "set_value",
                                                                   "scroll",
                                                                   "move_cursor",
                                                                   "get_browser_state",
                                                                   "browser_navigate",
                                                                   "browser_click",
                                                                   "browser_type",
                                                                   "browser_pointer",
                                                                   "browser_dialog",
                                                                   "start_session",
                                                                   "get_session",
                                                                   "end_session",
                                                                   "set_agent_cursor_enabled",
                                                                   "check_permissions"};

// Compares whole names byte by byte, so "click" passes while "Click" and an empty name do not. If
// the array's length were raised without adding a name, the spare element would be an empty view
// and an empty name would pass.
bool is_allowed_tool(std::string_view tool);

// The wait for a tool's reply: 60 s when unset, else bounded to 1 s .. 115 s.
std::chrono::milliseconds tool_time_limit(std::optional<std::uint64_t> timeout_ms);

// The answer to a `tools/call` reply: its `result` (null when absent), or its error's message.
fw::CommandOutcome tool_reply_answer(const fw::JsonValue& reply);

// A new greeted session on the driver's service socket, or an error text.
boost::asio::awaitable<fw::Result<std::shared_ptr<DriverSession>>> start_driver_session(
    std::string driver);

// Calls one tool in the named session and gives its result or an error text. Calls with the same
// name share a session, which is started on first use and kept in the state for later calls. An
// error the driver reports in its reply leaves the session in place, but a request that fails
// without a reply ends it. The parameters are taken by value because the coroutine needs them
// across its suspensions, when the caller's own may be gone.
boost::asio::awaitable<fw::CommandOutcome> computer_call(std::shared_ptr<ComputerState> state,
                                                         std::string session, std::string tool,
                                                         fw::JsonValue args,
                                                         std::optional<std::uint64_t> timeout_ms);

}  // namespace qor::computer
