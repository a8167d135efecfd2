/*
 * Puts a callout on screen: it is recorded in the shared state first, then the window is found or
 * built, moved only for a different callout, fed by script and shown if hidden. Because the record
 * comes first, a callout whose window could not be built stays pending.
 */
#include "src/callout/callout_commands.hpp"
#include "src/callout/callout_scripts.hpp"
#include "src/callout/callout_state.hpp"
#include "src/callout/callout_window.hpp"

namespace qor::callout {

fw::CommandOutcome callout_show(const fw::ApplicationHandle& app, const std::string& caller,
                                const fw::JsonValue& callout) {
  const bool same = record_callout(*callout_state(app), callout, caller);
  if (!open_callout_window(app)) return fw::fail("could not open the callout window");
  // Window and script failures from here on are not the caller's concern: each step still runs.
  if (!same) place_callout_window(app);
  (void)app.eval_in_window(kCalloutLabel, show_callout_script(callout));
  // A failed query counts as hidden, so the window is shown rather than left unseen.
  const auto visible = app.query_window(kCalloutLabel, fw::WindowQuery::IsVisible);
  if (!visible || !*visible)
    (void)app.send_window_message(kCalloutLabel,
                                  fw::window_op::Show{fw::FocusGrant::by(fw::FocusSource::Popup)});
  (void)app.send_window_message(kCalloutLabel, fw::window_op::SetAlwaysOnTop{true});
  return nullptr;
}

}  // namespace qor::callout
