#include "src/shell/menu_events.hpp"

#include "build_settings.hpp"
#include "framework/core/base/log.hpp"
#include "framework/core/platform/platform.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {

void on_menu_event(const fw::ApplicationHandle& app, const std::string& id) {
  if (id == "settings") return dispatch_menu_event(app, "settings");
  if (id == "check_updates") return dispatch_menu_event(app, "check-updates");
  if (id == "new_window") {
    if (auto created = create_extra_window(app); !created) {
      fw::log_record(fw::LogLevel::Warn, "app_lib", "new window: " + created.error());
    }
    return;
  }
  if (id == "help_guide") {
    return open_url_with_shell(app, std::string(settings::kServiceOrigin) + "/docs");
  }
  if (id == "help_contact") {
    return open_url_with_shell(
        app, "mailto:" + std::string(settings::kSupportEmail) + "?subject=QOR%20Support");
  }
  if (id == "reload_page") {
    if (auto target = pick_target_window(app))
      (void)app.eval_in_window(*target, "location.reload()");
  }
}

void dispatch_menu_event(const fw::ApplicationHandle& app, const std::string& detail) {
  const auto target = pick_target_window(app);
  if (!target) return;
  show_and_focus_window(app, *target, fw::FocusGrant::by(fw::FocusSource::Menu));
  (void)app.eval_in_window(
      *target, "window.dispatchEvent(new CustomEvent('qor-menu', { detail: '" + detail + "' }))");
}

std::optional<std::string> pick_target_window(const fw::ApplicationHandle& app) {
  for (const auto& label : app.platform().window_labels()) {
    auto focused = app.query_window(label, fw::WindowQuery::IsFocused);
    if (focused && *focused) return label;
  }
  if (app.window_exists("main")) return "main";
  return std::nullopt;
}

void open_url_with_shell(const fw::ApplicationHandle& app, const std::string& url) {
  (void)app.platform().open_url(url);
}

}  // namespace qor::shell
