#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/app/application.hpp"

namespace qor::shell {

// Number of the next extra window (aux-1 first); shared by the menu and the command new_window.
extern std::atomic<std::uint64_t> aux_window_counter;
// Set once by the setup hook when the quick-live shortcut was registered.
extern std::atomic<bool> hotkey_registered;

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15";
// Extra windows (aux-N) the program holds at once, from the menu and from pages together: each is a
// web view with its own renderer, memory and descriptors.
inline constexpr std::size_t kMaxExtraWindows = 16;
inline constexpr const char* kTooManyWindows = "too many windows";

inline constexpr const char* kQuickLiveScript =
    "window.__QOR_QUICK_LIVE_HOTKEY__ = \"Ctrl+Shift+1\";";

fw::WindowSpec app_window_spec(const std::string& label);
// Builds one app window; a failure is logged, never reported. With a grant, whether it takes the
// focus is judged when it is first shown; one that may not is shown without it and asks for the
// user's attention instead.
void create_app_window(const fw::ApplicationHandle& app, const std::string& label,
                       std::optional<fw::FocusGrant> focus_grant = std::nullopt);
// Builds the next extra window, unless the program already holds its limit of them: then nothing
// is built and the answer is "too many windows". A failure to build is logged, as for any window.
fw::Result<void> create_extra_window(const fw::ApplicationHandle& app,
                                     std::optional<fw::FocusGrant> focus_grant = std::nullopt);
// The window a page in window `caller` asks for: it takes the focus only as the user would have
// it when it is first shown, after their click or key in that page or while they are in the
// program.
fw::Result<void> create_page_window(const fw::ApplicationHandle& app, const std::string& caller);
std::string next_aux_label();

// Show, unminimize and set focus, each carrying `grant`: what the user did that asks for it.
void show_and_focus_window(const fw::ApplicationHandle& app, const std::string& label,
                           const fw::FocusGrant& grant);
void focus_window_by_label(const fw::ApplicationHandle& app, const std::string& label,
                           const fw::FocusGrant& grant);

// Closing main only hides it; every other window closes for real.
void on_main_window_event(const fw::ApplicationHandle& app, const std::string& label,
                          fw::WindowEvent& event);

bool window_invoke_handler(fw::CommandCall& call);

}  // namespace qor::shell
