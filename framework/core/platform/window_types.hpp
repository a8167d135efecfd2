#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qor::fw {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

struct Monitor {
  std::string name;
  Rect geometry;   // physical pixels
  Rect work_area;  // physical pixels, without panels
  double scale_factor = 1.0;
};

// Description of a window and its web view. `url` is an app-relative page ("index.html", served
// from the embedded pages) or an absolute URL.
// What the program itself saw of the user that may bring a window forward.
enum class FocusSource {
  PageRequest,        // a page's command: judged when it is carried out (focus_grant.hpp)
  Start,              // the user started the program, or started it again
  Tray,               // the user chose the tray's "Open QOR"
  Hotkey,             // the user pressed the global shortcut
  Menu,               // the user chose a native menu item
  SystemDeepLink,     // the system handed over a link the user opened
  NotificationClick,  // the user clicked one of the program's desktop notifications
  // A window that shows above the others without ever taking the focus (the callout): it may
  // appear, never take the keyboard.
  Popup,
};

// Carried by every operation that shows, unminimises, maximises, restores, raises or focuses a
// window, so that none is carried out without one.
struct FocusGrant {
  FocusSource source;
  std::string page;  // with PageRequest: the label of the window whose page asked

  static FocusGrant page_request(std::string caller) {
    return {FocusSource::PageRequest, std::move(caller)};
  }
  static FocusGrant by(FocusSource source) { return {source, {}}; }
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  std::optional<Image> icon;  // none: the application's default window icon
  std::string user_agent;
  std::vector<std::string> init_scripts;  // main frame only, before the document's own scripts
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  // With a grant, whether a window shown `focused` takes the focus is judged when it is first
  // shown, with what is true then; a window that may not is shown without it and asks for the
  // user's attention.
  std::optional<FocusGrant> focus_grant;
  bool visible = true;
  bool resizable = true;
  bool shadow = true;
  bool visible_on_all_workspaces = false;
  bool handle_downloads = false;         // report downloads of this web view to the application
  bool browser_accelerator_keys = true;  // find, print, reload, zoom, developer tools
  // Microphone and camera are granted without asking to top-level pages of this origin (and
  // their frames of the same origin); empty: to no page.
  std::string media_origin;
};

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

namespace window_op {
struct Show {
  FocusGrant grant;
};
struct Hide {};
struct Minimize {};
struct Unminimize {
  FocusGrant grant;
};
struct SetFocus {
  FocusGrant grant;
};
struct Close {};
struct Navigate {
  std::string url;
};
struct SetPosition {
  Position position;  // logical pixels
};
struct SetSize {
  Size size;  // logical pixels
};
struct SetAlwaysOnTop {
  bool on;
};
struct SetDecorations {
  bool on;
};
struct SetTitle {
  std::string title;
};
// Hands the pointer to the window manager, which moves the window while the button is held.
struct StartDragging {};
struct StartResizeDragging {
  ResizeDirection direction;
};
struct Maximize {
  FocusGrant grant;
};
struct Unmaximize {
  FocusGrant grant;
};
struct ToggleMaximize {
  FocusGrant grant;
};
struct SetFullscreen {
  bool on;
  FocusGrant grant;
};
struct SetResizable {
  bool on;
};
struct SetMinSize {
  std::optional<Size> size;  // logical pixels; none lifts the limit
};
struct SetMaxSize {
  std::optional<Size> size;  // logical pixels; none lifts the limit
};
struct Center {};
// Closes without a close request: no listener can keep the window.
struct Destroy {};
struct SetSkipTaskbar {
  bool on;
};
struct SetVisibleOnAllWorkspaces {
  bool on;
};
struct SetAlwaysOnBottom {
  bool on;
};
struct SetEnabled {
  bool on;
};
struct SetFocusable {
  bool on;
};
struct SetIgnoreCursorEvents {
  bool on;
};
struct SetCursorPosition {
  Position position;  // logical pixels, from the window's top-left corner
};
struct RequestUserAttention {
  bool on;
};
struct SetZoom {
  double factor;  // the web view's zoom: 1.0 is 100 %
};
}  // namespace window_op

using WindowOp =
    std::variant<window_op::Show, window_op::Hide, window_op::Minimize, window_op::Unminimize,
                 window_op::SetFocus, window_op::Close, window_op::Navigate, window_op::SetPosition,
                 window_op::SetSize, window_op::SetAlwaysOnTop, window_op::SetDecorations,
                 window_op::SetTitle, window_op::StartDragging, window_op::StartResizeDragging,
                 window_op::Maximize, window_op::Unmaximize, window_op::ToggleMaximize,
                 window_op::SetFullscreen, window_op::SetResizable, window_op::SetMinSize,
                 window_op::SetMaxSize, window_op::Center, window_op::Destroy,
                 window_op::SetSkipTaskbar, window_op::SetVisibleOnAllWorkspaces,
                 window_op::SetAlwaysOnBottom, window_op::SetEnabled, window_op::SetFocusable,
                 window_op::SetIgnoreCursorEvents, window_op::SetCursorPosition,
                 window_op::RequestUserAttention, window_op::SetZoom>;

enum class WindowQuery { IsVisible, IsMinimized, IsFocused };

// A window as it is at the moment of asking, window manager's changes included.
struct WindowInfo {
  std::string title;
  Rect inner;  // physical pixels: the content area on the screen
  Rect outer;  // physical pixels: with the window manager's frame
  double scale_factor = 1.0;
  std::string monitor;  // the name of the monitor the window is on, empty when unknown
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool enabled = true;
  bool focusable = true;
  bool dark_theme = false;
  double zoom = 1.0;
  // The user clicked or typed in the window's page a moment ago, and the program has stayed the
  // active application since; or the page was told of their click on a notification a moment ago.
  bool user_activation = false;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent_close = false;  // a listener sets it on CloseRequested to keep the window
};

// A download that a web view is about to start, as the platform offers it to the application.
struct DownloadRequest {
  std::string window_label;
  std::string url;
  std::string suggested_path;  // where the platform would save it
};

struct DownloadDecision {
  bool cancel = false;
  std::optional<std::string> path;  // save here instead of the suggested path
};

}  // namespace qor::fw
