#include "src/shell/setup.hpp"

#include "framework/core/plugins/builtin_plugins.hpp"
#include "src/shell/deep_links.hpp"
#include "src/shell/extra_window_places.hpp"
#include "src/shell/quick_live.hpp"
#include "src/shell/shell_plugins.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {

fw::Result<void> setup_app(const fw::ApplicationHandle& app) {
  app.manage_shared_state(std::make_shared<QuickLiveState>());
  register_quick_live_hotkey(app);
  manage_feature_states(app);
  app.manage_shared_state(std::make_shared<ExtraWindowPlaces>(kMaxExtraWindows));
  create_app_window(app, "main");

  fw::TraySpec tray;
  tray.id = "main-tray";
  tray.icon = fw::framework_context(app).default_window_icon;
  tray.tooltip = "QOR";
  tray.menu = {{"open", "Open QOR", true}, {"quit", "Quit QOR", true}};
  fw::set_tray_menu_handler(app, tray.id, on_tray_menu_event);
  if (auto built = app.platform().create_tray(tray); !built) return built;

  app.listen(fw::kDeepLinkEvent, [weak = app.weak()](const fw::JsonValue& payload) {
    if (auto app = weak.lock()) on_deep_link_urls(*app, payload);
  });
  route_startup_deep_link(app);
  return {};
}

void on_tray_menu_event(const fw::ApplicationHandle& app, const std::string& item_id) {
  if (item_id == "open") {
    if (app.window_exists("main")) {
      show_and_focus_window(app, "main", fw::FocusGrant::by(fw::FocusSource::Tray));
    }
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

}  // namespace qor::shell
