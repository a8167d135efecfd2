#include "src/callout/callout_scripts.hpp"

namespace qor::callout {

// Compact JSON text is a valid script expression, so values need no escaping beyond JSON's own.
std::string show_callout_script(const fw::JsonValue& callout) {
  return "window.__qorCallout && window.__qorCallout(" + fw::json_to_string_compact(callout) + ")";
}

std::string dom_event_script(std::string_view event, const fw::JsonValue& detail) {
  return "window.dispatchEvent(new CustomEvent(" +
         fw::json_to_string_compact(fw::JsonValue(std::string(event))) +
         ", { detail: " + fw::json_to_string_compact(detail) + " }))";
}

}  // namespace qor::callout
