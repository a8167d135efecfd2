#pragma once

#include <string>
#include <string_view>

#include "framework/core/text/json.hpp"

namespace qor::callout {

// Hands a callout (or null) to the callout page; does nothing before the page has defined it.
std::string show_callout_script(const fw::JsonValue& callout);

// Dispatches a DOM CustomEvent named `event` on the page's window with `detail`.
std::string dom_event_script(std::string_view event, const fw::JsonValue& detail);

}  // namespace qor::callout
