// The core webview group. Each window of this build holds exactly one web view, labelled as its
// window: a webview command acts on the web view of the window it names.
#include <string_view>

#include "framework/core/app/plugin_support.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/groups/window_target.hpp"
#include "framework/core/platform/platform.hpp"

namespace qor::fw {
namespace {

// The zoom range Chromium accepts.
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;

// Commands that create, move or break up web views inside a window, or open the browser's own
// tools: none of them has a place in a one-view window without browser actions.
constexpr std::string_view kNotSupported[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_position",
    "set_webview_size",
    "webview_close",
    "webview_hide",
    "webview_show",
};

bool handle_webview_command(CommandCall& call) {
  for (const auto name : kNotSupported) {
    if (call.command == name) return call.resolver.reject(not_supported_error(name)), true;
  }
  if (call.command == "get_all_webviews") {
    JsonValue list = JsonValue::array();
    for (const auto& label : call.app.platform().window_labels()) {
      list.push_back(JsonValue{{"label", label}, {"windowLabel", label}});
    }
    call.resolver.resolve(std::move(list));
    return true;
  }
  const bool known = call.command == "set_webview_zoom" || call.command == "set_webview_focus" ||
                     call.command == "webview_position" || call.command == "webview_size";
  if (!known) return false;

  auto label = target_window(call);
  if (!label) return call.resolver.reject(label.error()), true;
  if (call.command == "set_webview_zoom") {
    auto factor = number_arg(call, "value", kMinZoom, kMaxZoom);
    if (!factor) return call.resolver.reject(factor.error()), true;
    answer(call, call.app.send_window_message(*label, window_op::SetZoom{*factor}));
    return true;
  }
  if (call.command == "set_webview_focus") {
    answer(call, call.app.send_window_message(
                     *label, window_op::SetFocus{FocusGrant::page_request(call.window_label)}));
    return true;
  }
  // The web view fills its window's content area.
  auto info = call.app.platform().window_info(*label);
  if (!info) return call.resolver.reject(info.error()), true;
  if (call.command == "webview_position") {
    call.resolver.resolve(position_json(info->inner.x, info->inner.y));
  } else {
    call.resolver.resolve(size_json(info->inner.width, info->inner.height));
  }
  return true;
}

}  // namespace

PluginDefinition webview_plugin() {
  return plugin_of("webview", handle_webview_command);
}

}  // namespace qor::fw
