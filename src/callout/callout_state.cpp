/*
 * Keeps the one pending callout and its caller's label behind a single mutex. Readers get copies
 * made under the lock, so they hold no reference into the state. Ids are compared as whole JSON
 * values when a callout is recorded, but as plain text when one is cleared.
 */
#include "src/callout/callout_state.hpp"

#include <cstddef>

namespace qor::callout {
namespace {

// The result points into `callout` and is valid only as long as that value stays in place. An id
// of JSON null still counts as an id.
const fw::JsonValue* id_of(const fw::JsonValue& callout) {
  if (!callout.is_object()) return nullptr;
  const auto it = callout.find("id");
  return it == callout.end() ? nullptr : &*it;
}

}  // namespace

std::shared_ptr<CalloutState> callout_state(const fw::ApplicationHandle& app) {
  return app.required_state<CalloutState>();
}

bool callout_ids_equal(const fw::JsonValue& a, const fw::JsonValue& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!callout_ids_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Sizes are equal and keys are unique, so finding each key of `a` in `b` is enough; the order
    // of members does not matter.
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !callout_ids_equal(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool record_callout(CalloutState& state, const fw::JsonValue& callout, const std::string& caller) {
  const fw::JsonValue* new_id = id_of(callout);
  // Copied before the lock, so a failed copy leaves the state as it was.
  std::optional<fw::JsonValue> pending = callout;
  std::optional<std::string> owner = caller;
  std::lock_guard lock(state.mutex);
  // This points into the pending callout, so the comparison must be finished before the swap.
  const fw::JsonValue* old_id = state.pending_callout ? id_of(*state.pending_callout) : nullptr;
  const bool same = (old_id == nullptr && new_id == nullptr) ||
                    (old_id != nullptr && new_id != nullptr && callout_ids_equal(*old_id, *new_id));
  // The old values end up in locals declared before the lock, so they are destroyed after it is
  // released.
  state.pending_callout.swap(pending);
  state.owner_label.swap(owner);
  return same;
}

fw::JsonValue pending_copy(CalloutState& state) {
  std::lock_guard lock(state.mutex);
  return state.pending_callout.value_or(nullptr);
}

std::optional<std::string> owner_label_copy(CalloutState& state) {
  std::lock_guard lock(state.mutex);
  return state.owner_label;
}

bool clear_pending(CalloutState& state, const std::optional<std::string>& id) {
  std::lock_guard lock(state.mutex);
  if (id) {
    const fw::JsonValue* pending_id =
        state.pending_callout ? id_of(*state.pending_callout) : nullptr;
    // The number 7 does not match the text "7".
    if (pending_id == nullptr || !pending_id->is_string() ||
        pending_id->get_ref<const std::string&>() != *id) {
      return false;
    }
  }
  state.pending_callout.reset();
  return true;
}

}  // namespace qor::callout
