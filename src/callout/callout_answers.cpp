/*
 * Carries the user's response to a callout back to the window that showed it, as DOM events, and
 * takes the callout down. Answers and replies share one event and then hide the callout, while
 * opening brings the owner forward and leaves the callout pending. The owner is looked up from the
 * shared state for each step, and the results of window calls are dropped.
 */
#include "src/callout/callout_commands.hpp"
#include "src/callout/callout_scripts.hpp"
#include "src/callout/callout_state.hpp"
#include "src/callout/callout_window.hpp"

namespace qor::callout {

std::optional<std::string> owner_window(const fw::ApplicationHandle& app) {
  const auto owner = owner_label_copy(*callout_state(app));
  if (owner && app.window_exists(*owner)) return owner;
  if (app.window_exists("main")) return "main";
  return std::nullopt;
}

void dispatch_to_owner_window(const fw::ApplicationHandle& app, std::string_view event,
                              const fw::JsonValue& detail) {
  const auto owner = owner_window(app);
  if (!owner) return;
  (void)app.eval_in_window(*owner, dom_event_script(event, detail));
}

namespace {

// The owner comes forward as the calling page's request: the platform judges it.
void bring_forward_for(const fw::ApplicationHandle& app, const std::string& caller,
                       const std::string& owner) {
  const auto grant = fw::FocusGrant::page_request(caller);
  (void)app.send_window_message(owner, fw::window_op::Show{grant});
  (void)app.send_window_message(owner, fw::window_op::Unminimize{grant});
  (void)app.send_window_message(owner, fw::window_op::SetFocus{grant});
}

}  // namespace

void hide_callout(const fw::ApplicationHandle& app, const std::optional<std::string>& id) {
  // A stale id ends here: hiding "a" while "b" is pending leaves "b" on screen.
  if (!clear_pending(*callout_state(app), id)) return;
  // By now the pending callout is cleared, even when there is no window left to empty and hide.
  if (!app.window_exists(kCalloutLabel)) return;
  (void)app.eval_in_window(kCalloutLabel, show_callout_script(nullptr));
  (void)app.send_window_message(kCalloutLabel, fw::window_op::Hide{});
}

void callout_answer(const fw::ApplicationHandle& app, const std::string& id,
                    const std::optional<std::string>& custom_id) {
  fw::JsonValue detail = fw::JsonValue::object();
  detail["customId"] = custom_id ? fw::JsonValue(*custom_id) : fw::JsonValue(nullptr);
  detail["id"] = id;
  // The owner is looked up and told before hide_callout touches the pending state.
  dispatch_to_owner_window(app, kAnswerEvent, detail);
  hide_callout(app, id);
}

void callout_reply(const fw::ApplicationHandle& app, const std::string& id,
                   const std::string& text) {
  fw::JsonValue detail = fw::JsonValue::object();
  // A reply travels as an answer with a null customId; the extra text key tells it from
  // callout_answer's detail.
  detail["customId"] = nullptr;
  detail["id"] = id;
  detail["text"] = text;
  dispatch_to_owner_window(app, kAnswerEvent, detail);
  hide_callout(app, id);
}

void callout_open(const fw::ApplicationHandle& app, const std::string& caller,
                  const std::string& id) {
  if (const auto owner = owner_window(app)) bring_forward_for(app, caller, *owner);
  fw::JsonValue detail = fw::JsonValue::object();
  detail["id"] = id;
  // Looks the owner up again, so a window closed since the line above is not addressed.
  dispatch_to_owner_window(app, kOpenEvent, detail);
}

}  // namespace qor::callout
