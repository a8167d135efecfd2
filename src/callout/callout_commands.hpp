#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/dispatch/command.hpp"
#include "framework/core/text/json.hpp"

namespace qor::callout {

inline constexpr const char* kAnswerEvent = "qor-callout-answer";
inline constexpr const char* kOpenEvent = "qor-callout-open";

// Records the callout and its caller, opens the callout window, places it for a new callout,
// hands the callout to the page, shows the window when hidden and keeps it on top.
fw::CommandOutcome callout_show(const fw::ApplicationHandle& app, const std::string& caller,
                                const fw::JsonValue& callout);

// The window that showed the callout when it still exists, else `main`, else none.
std::optional<std::string> owner_window(const fw::ApplicationHandle& app);

// Sends a DOM event to the owner window's page; dropped when there is no owner window.
void dispatch_to_owner_window(const fw::ApplicationHandle& app, std::string_view event,
                              const fw::JsonValue& detail);

// Clears the pending callout (all of it without an id, else only the callout of that id) and then
// clears the page and hides the callout window.
void hide_callout(const fw::ApplicationHandle& app, const std::optional<std::string>& id);

void callout_answer(const fw::ApplicationHandle& app, const std::string& id,
                    const std::optional<std::string>& custom_id);
void callout_reply(const fw::ApplicationHandle& app, const std::string& id,
                   const std::string& text);
// Brings the owner window forward for the page in window `caller` (or only asks for attention,
// when the user is elsewhere and did not just click there) and tells the owner's page.
void callout_open(const fw::ApplicationHandle& app, const std::string& caller,
                  const std::string& id);

}  // namespace qor::callout
