// The core window group: what a page may ask of its own window or, with the same grant, of another.
#include <functional>
#include <map>
#include <string_view>

#include "framework/core/app/plugin_support.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/groups/window_target.hpp"
#include "framework/core/platform/platform.hpp"

namespace qor::fw {
namespace {

using Handler = std::function<void(CommandCall&, const std::string& label)>;

// Commands for other systems' features, or that this build does not offer.
constexpr std::string_view kNotSupported[] = {
    "activity_name",
    "create",
    "scene_identifier",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_visible",
    "set_effects",
    "set_icon",
    "set_maximizable",
    "set_minimizable",
    "set_overlay_icon",
    "set_progress_bar",
    "set_shadow",
    "set_simple_fullscreen",
    "set_theme",
    "set_title_bar_style",
};

Result<WindowInfo> info_of(const CommandCall& call, const std::string& label) {
  return call.app.platform().window_info(label);
}

void send(const CommandCall& call, const std::string& label, const WindowOp& op) {
  answer(call, call.app.send_window_message(label, op));
}

// A command that answers one thing read from the window's current state.
Handler getter(std::function<JsonValue(const WindowInfo&)> read) {
  return [read = std::move(read)](CommandCall& call, const std::string& label) {
    auto info = info_of(call, label);
    if (!info) return call.resolver.reject(info.error());
    call.resolver.resolve(read(*info));
  };
}

// A command that sends an operation without arguments.
Handler plain(WindowOp op) {
  return
      [op = std::move(op)](CommandCall& call, const std::string& label) { send(call, label, op); };
}

// A command whose `value` is a boolean.
Handler flag(std::function<WindowOp(bool)> make) {
  return [make = std::move(make)](CommandCall& call, const std::string& label) {
    auto on = command_arg_bool(call, "value");
    if (!on) return call.resolver.reject(on.error());
    send(call, label, make(*on));
  };
}

// A command whose `value` is a logical or physical size or position of the window.
template <class Value, class Decode>
Handler measured(Decode decode, std::function<WindowOp(Value)> make) {
  return [decode, make = std::move(make)](CommandCall& call, const std::string& label) {
    auto info = info_of(call, label);
    if (!info) return call.resolver.reject(info.error());
    auto value = decode(call, "value", info->scale_factor);
    if (!value) return call.resolver.reject(value.error());
    send(call, label, make(*value));
  };
}

// A command that may bring the window forward: its operation carries the calling page's request,
// which the platform judges when it runs.
Handler forward(std::function<WindowOp(FocusGrant)> make) {
  return [make = std::move(make)](CommandCall& call, const std::string& label) {
    send(call, label, make(FocusGrant::page_request(call.window_label)));
  };
}

std::optional<ResizeDirection> direction_of(const std::string& name) {
  static const std::map<std::string, ResizeDirection, std::less<>> kDirections{
      {"East", ResizeDirection::East},           {"North", ResizeDirection::North},
      {"NorthEast", ResizeDirection::NorthEast}, {"NorthWest", ResizeDirection::NorthWest},
      {"South", ResizeDirection::South},         {"SouthEast", ResizeDirection::SouthEast},
      {"SouthWest", ResizeDirection::SouthWest}, {"West", ResizeDirection::West}};
  const auto it = kDirections.find(name);
  if (it == kDirections.end()) return std::nullopt;
  return it->second;
}

void start_resize_dragging(CommandCall& call, const std::string& label) {
  auto name = command_arg_string(call, "value");
  if (!name) return call.resolver.reject(name.error());
  const auto direction = direction_of(*name);
  if (!direction) {
    return call.resolver.reject(argument_error(
        call.command, "value",
        "expected one of East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West"));
  }
  send(call, label, window_op::StartResizeDragging{*direction});
}

// The maximize control of a title bar: only a window that may be resized changes.
void internal_toggle_maximize(CommandCall& call, const std::string& label) {
  auto info = info_of(call, label);
  if (!info) return call.resolver.reject(info.error());
  if (!info->resizable) return call.resolver.resolve(nullptr);
  send(call, label, window_op::ToggleMaximize{FocusGrant::page_request(call.window_label)});
}

void set_size_constraints(CommandCall& call, const std::string& label) {
  auto constraints = command_arg_json(call, "value");
  if (!constraints) return call.resolver.reject(constraints.error());
  auto info = info_of(call, label);
  if (!info) return call.resolver.reject(info.error());
  // {minWidth, minHeight, maxWidth, maxHeight} in logical pixels, each optional.
  auto limit = [&](const char* name) -> Result<std::optional<double>> {
    if (!constraints->is_object()) {
      return fail(argument_error(call.command, "value", "expected an object"));
    }
    const auto it = constraints->find(name);
    if (it == constraints->end() || it->is_null()) return std::optional<double>{};
    CommandCall probe;
    probe.command = call.command;
    probe.args = JsonValue{{name, *it}};
    auto number = number_arg(probe, name, 0, 1'000'000);
    if (!number) return fail(number.error());
    return std::optional<double>(*number);
  };
  auto min_width = limit("minWidth");
  auto min_height = limit("minHeight");
  auto max_width = limit("maxWidth");
  auto max_height = limit("maxHeight");
  for (const auto* part : {&min_width, &min_height, &max_width, &max_height}) {
    if (!*part) return call.resolver.reject(part->error());
  }
  auto pair = [](const std::optional<double>& w, const std::optional<double>& h,
                 double fallback) -> std::optional<Size> {
    if (!w && !h) return std::nullopt;
    return Size{w.value_or(fallback), h.value_or(fallback)};
  };
  if (auto result = call.app.send_window_message(
          label, window_op::SetMinSize{pair(*min_width, *min_height, 0)});
      !result) {
    return call.resolver.reject(result.error());
  }
  send(call, label, window_op::SetMaxSize{pair(*max_width, *max_height, 1'000'000)});
}

const Monitor* monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const auto& monitor : monitors) {
    const auto& g = monitor.geometry;
    if (x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height) return &monitor;
  }
  return nullptr;
}

void current_monitor(CommandCall& call, const std::string& label) {
  auto info = info_of(call, label);
  if (!info) return call.resolver.reject(info.error());
  const auto monitors = call.app.platform().monitors();
  for (const auto& monitor : monitors) {
    if (monitor.name == info->monitor) return call.resolver.resolve(monitor_json(monitor));
  }
  const auto& outer = info->outer;
  const auto* found =
      monitor_at(monitors, outer.x + outer.width / 2.0, outer.y + outer.height / 2.0);
  call.resolver.resolve(found ? monitor_json(*found) : JsonValue());
}

void set_cursor_position(CommandCall& call, const std::string& label) {
  auto info = info_of(call, label);
  if (!info) return call.resolver.reject(info.error());
  auto position = position_arg(call, "value", info->scale_factor);
  if (!position) return call.resolver.reject(position.error());
  send(call, label, window_op::SetCursorPosition{*position});
}

void request_user_attention(CommandCall& call, const std::string& label) {
  // null stops asking; "Critical" or "Informational" asks.
  const auto it = call.args.find("value");
  const bool on = it != call.args.end() && !it->is_null();
  if (on && !(it->is_string() && (*it == "Critical" || *it == "Informational"))) {
    return call.resolver.reject(
        argument_error(call.command, "value", "expected null, \"Critical\" or \"Informational\""));
  }
  send(call, label, window_op::RequestUserAttention{on});
}

const std::map<std::string, Handler, std::less<>>& window_commands() {
  using namespace window_op;
  static const std::map<std::string, Handler, std::less<>> kCommands{
      // Operations.
      {"close", plain(Close{})},
      {"destroy", plain(Destroy{})},
      {"show", forward([](FocusGrant grant) -> WindowOp { return Show{std::move(grant)}; })},
      {"hide", plain(Hide{})},
      {"minimize", plain(Minimize{})},
      {"unminimize",
       forward([](FocusGrant grant) -> WindowOp { return Unminimize{std::move(grant)}; })},
      {"maximize",
       forward([](FocusGrant grant) -> WindowOp { return Maximize{std::move(grant)}; })},
      {"unmaximize",
       forward([](FocusGrant grant) -> WindowOp { return Unmaximize{std::move(grant)}; })},
      {"toggle_maximize",
       forward([](FocusGrant grant) -> WindowOp { return ToggleMaximize{std::move(grant)}; })},
      {"internal_toggle_maximize", internal_toggle_maximize},
      {"center", plain(Center{})},
      {"set_focus",
       forward([](FocusGrant grant) -> WindowOp { return SetFocus{std::move(grant)}; })},
      {"start_dragging", plain(StartDragging{})},
      {"start_resize_dragging", start_resize_dragging},
      {"request_user_attention", request_user_attention},
      {"set_title",
       [](CommandCall& call, const std::string& label) {
         auto title = command_arg_string(call, "value");
         if (!title) return call.resolver.reject(title.error());
         send(call, label, SetTitle{*title});
       }},
      {"set_always_on_top", flag([](bool on) -> WindowOp { return SetAlwaysOnTop{on}; })},
      {"set_always_on_bottom", flag([](bool on) -> WindowOp { return SetAlwaysOnBottom{on}; })},
      {"set_decorations", flag([](bool on) -> WindowOp { return SetDecorations{on}; })},
      {"set_fullscreen",
       [](CommandCall& call, const std::string& label) {
         auto on = command_arg_bool(call, "value");
         if (!on) return call.resolver.reject(on.error());
         send(call, label, SetFullscreen{*on, FocusGrant::page_request(call.window_label)});
       }},
      {"set_resizable", flag([](bool on) -> WindowOp { return SetResizable{on}; })},
      {"set_skip_taskbar", flag([](bool on) -> WindowOp { return SetSkipTaskbar{on}; })},
      {"set_visible_on_all_workspaces",
       flag([](bool on) -> WindowOp { return SetVisibleOnAllWorkspaces{on}; })},
      {"set_enabled", flag([](bool on) -> WindowOp { return SetEnabled{on}; })},
      {"set_focusable", flag([](bool on) -> WindowOp { return SetFocusable{on}; })},
      {"set_ignore_cursor_events",
       flag([](bool on) -> WindowOp { return SetIgnoreCursorEvents{on}; })},
      {"set_size", measured<Size>(size_arg, [](Size s) -> WindowOp { return SetSize{s}; })},
      {"set_min_size",
       measured<std::optional<Size>>(
           optional_size_arg, [](std::optional<Size> s) -> WindowOp { return SetMinSize{s}; })},
      {"set_max_size",
       measured<std::optional<Size>>(
           optional_size_arg, [](std::optional<Size> s) -> WindowOp { return SetMaxSize{s}; })},
      {"set_position",
       measured<Position>(position_arg, [](Position p) -> WindowOp { return SetPosition{p}; })},
      {"set_size_constraints", set_size_constraints},
      {"set_cursor_position", set_cursor_position},
      // The window's state, as the desktop has it now.
      {"title", getter([](const WindowInfo& w) -> JsonValue { return w.title; })},
      {"inner_position",
       getter([](const WindowInfo& w) { return position_json(w.inner.x, w.inner.y); })},
      {"outer_position",
       getter([](const WindowInfo& w) { return position_json(w.outer.x, w.outer.y); })},
      {"inner_size",
       getter([](const WindowInfo& w) { return size_json(w.inner.width, w.inner.height); })},
      {"outer_size",
       getter([](const WindowInfo& w) { return size_json(w.outer.width, w.outer.height); })},
      {"scale_factor", getter([](const WindowInfo& w) -> JsonValue { return w.scale_factor; })},
      {"theme",
       getter([](const WindowInfo& w) -> JsonValue { return w.dark_theme ? "dark" : "light"; })},
      {"is_visible", getter([](const WindowInfo& w) -> JsonValue { return w.visible; })},
      {"is_minimized", getter([](const WindowInfo& w) -> JsonValue { return w.minimized; })},
      {"is_maximized", getter([](const WindowInfo& w) -> JsonValue { return w.maximized; })},
      {"is_fullscreen", getter([](const WindowInfo& w) -> JsonValue { return w.fullscreen; })},
      {"is_focused", getter([](const WindowInfo& w) -> JsonValue { return w.focused; })},
      {"is_decorated", getter([](const WindowInfo& w) -> JsonValue { return w.decorated; })},
      {"is_resizable", getter([](const WindowInfo& w) -> JsonValue { return w.resizable; })},
      {"is_always_on_top",
       getter([](const WindowInfo& w) -> JsonValue { return w.always_on_top; })},
      {"is_enabled", getter([](const WindowInfo& w) -> JsonValue { return w.enabled; })},
      // The window manager offers these to every window; a fixed-size one cannot be maximised.
      {"is_closable", getter([](const WindowInfo&) -> JsonValue { return true; })},
      {"is_minimizable", getter([](const WindowInfo&) -> JsonValue { return true; })},
      {"is_maximizable", getter([](const WindowInfo& w) -> JsonValue { return w.resizable; })},
      {"current_monitor", current_monitor},
  };
  return kCommands;
}

// Commands about the desktop rather than one window.
bool handle_desktop_command(CommandCall& call) {
  Platform& platform = call.app.platform();
  if (call.command == "get_all_windows") {
    call.resolver.resolve(platform.window_labels());
    return true;
  }
  if (call.command == "available_monitors") {
    JsonValue list = JsonValue::array();
    for (const auto& monitor : platform.monitors()) list.push_back(monitor_json(monitor));
    call.resolver.resolve(std::move(list));
    return true;
  }
  if (call.command == "primary_monitor") {
    const auto primary = platform.primary_monitor();
    call.resolver.resolve(primary ? monitor_json(*primary) : JsonValue());
    return true;
  }
  if (call.command == "cursor_position") {
    const auto cursor = platform.cursor_position();
    call.resolver.resolve(JsonValue{{"x", cursor.x}, {"y", cursor.y}});
    return true;
  }
  if (call.command == "monitor_from_point") {
    auto x = number_arg(call, "x", -1'000'000, 1'000'000);
    if (!x) return call.resolver.reject(x.error()), true;
    auto y = number_arg(call, "y", -1'000'000, 1'000'000);
    if (!y) return call.resolver.reject(y.error()), true;
    const auto monitors = platform.monitors();
    const auto* found = monitor_at(monitors, *x, *y);
    call.resolver.resolve(found ? monitor_json(*found) : JsonValue());
    return true;
  }
  return false;
}

bool handle_window_command(CommandCall& call) {
  for (const auto name : kNotSupported) {
    if (call.command == name) return call.resolver.reject(not_supported_error(name)), true;
  }
  if (handle_desktop_command(call)) return true;
  const auto& commands = window_commands();
  const auto it = commands.find(call.command);
  if (it == commands.end()) return false;
  auto label = target_window(call);
  if (!label) return call.resolver.reject(label.error()), true;
  it->second(call, *label);
  return true;
}

}  // namespace

PluginDefinition window_plugin() {
  return plugin_of("window", handle_window_command);
}

}  // namespace qor::fw
