#include "src/shell/quick_live.hpp"

#include <cstdio>

#include "framework/core/base/log.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {
void register_quick_live_hotkey(const fw::ApplicationHandle& app) {
  auto added = app.add_plugin(fw::global_shortcut_plugin(on_quick_live_shortcut));
  if (added) added = app.platform().register_global_shortcut(kQuickLiveShortcut);
  if (!added) {
    // The user would otherwise find the hotkey missing without a word (as under Wayland).
    std::fprintf(stderr, "quick-live hotkey Ctrl+Shift+1 unavailable: %s\n", added.error().c_str());
    fw::log_record(fw::LogLevel::Warn, "app_lib",
                   "quick-live hotkey unavailable: " + added.error());
    return;
  }
  hotkey_registered.store(true);
}

void on_quick_live_shortcut(const fw::ApplicationHandle& app, std::uint32_t id, bool pressed) {
  if (id == kQuickLiveShortcut.id() && pressed) dispatch_quick_live_hotkey(app);
}

void dispatch_quick_live_hotkey(const fw::ApplicationHandle& app) {
  if (!app.window_exists("main")) return;
  auto state = app.required_state<QuickLiveState>();
  {
    std::lock_guard lock(state->mutex);
    if (!state->active) {
      const auto visible = app.query_window("main", fw::WindowQuery::IsVisible);
      if (visible && !*visible) {
        state->prior_state = kPriorHidden;
      } else {
        const auto minimized = app.query_window("main", fw::WindowQuery::IsMinimized);
        state->prior_state = minimized && *minimized ? kPriorMinimized : kPriorNothing;
      }
    }
    state->active = true;
  }
  show_and_focus_window(app, "main", fw::FocusGrant::by(fw::FocusSource::Hotkey));
  (void)app.eval_in_window(
      "main", "window.dispatchEvent(new CustomEvent('qor-hotkey', { detail: 'quick-live' }))");
}

void quick_live_done(const fw::ApplicationHandle& app, bool restore) {
  auto state = app.required_state<QuickLiveState>();
  std::uint8_t prior;
  {
    std::lock_guard lock(state->mutex);
    prior = state->prior_state;
    state->active = false;
    state->prior_state = kPriorNothing;
  }
  if (!restore || !app.window_exists("main")) return;
  if (prior == kPriorHidden) (void)app.send_window_message("main", fw::window_op::Hide{});
  if (prior == kPriorMinimized) (void)app.send_window_message("main", fw::window_op::Minimize{});
}

}  // namespace qor::shell
