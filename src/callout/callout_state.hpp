#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/text/json.hpp"

namespace qor::callout {

// The callout shown now and the window that asked for it. One lock, held only to read or replace
// the two fields, never across window work or a script.
struct CalloutState {
  std::mutex mutex;
  std::optional<std::string> owner_label;        // last caller of callout_show; never cleared
  std::optional<fw::JsonValue> pending_callout;  // cleared only by hide_callout
};

// The managed CalloutState; a missing one is a broken invariant and stops the process.
std::shared_ptr<CalloutState> callout_state(const fw::ApplicationHandle& app);

// Equality of callout ids as the JSON reader gave them: kinds must match all the way down, so the
// number 1 and 1.0 differ while 2.5 and 2.50 are equal.
bool callout_ids_equal(const fw::JsonValue& a, const fw::JsonValue& b);

// Records a new callout and its caller; answers whether it counts as the callout already pending
// (both without id, or both with equal ids).
bool record_callout(CalloutState& state, const fw::JsonValue& callout, const std::string& caller);

// A copy of the pending callout, JSON null when there is none.
fw::JsonValue pending_copy(CalloutState& state);

std::optional<std::string> owner_label_copy(CalloutState& state);

// Empties the pending callout when no id is given or the pending callout's text id equals it;
// answers whether it did.
bool clear_pending(CalloutState& state, const std::optional<std::string>& id);

}  // namespace qor::callout
