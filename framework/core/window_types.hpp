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

struct Monitor {
  std::string name;
  Rect geometry;   // physical pixels
  Rect work_area;  // physical pixels, without panels
  double scale_factor = 1.0;
};

// Description of a window and its web view. `url` is an app-relative page ("index.html", served
// from the embedded pages) or an absolute URL.
struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  std::string user_agent;
  std::vector<std::string> init_scripts;  // main frame only, before the document's own scripts
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  bool visible = true;
  bool resizable = true;
  bool shadow = true;
  bool visible_on_all_workspaces = false;
  bool handle_downloads = false;         // report downloads of this web view to the application
  bool browser_accelerator_keys = true;  // find, print, reload, zoom, developer tools
  bool grant_media = false;              // grant microphone and camera requests without asking
};

namespace window_op {
struct Show {};
struct Hide {};
struct Minimize {};
struct Unminimize {};
struct SetFocus {};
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
}  // namespace window_op

using WindowOp =
    std::variant<window_op::Show, window_op::Hide, window_op::Minimize, window_op::Unminimize,
                 window_op::SetFocus, window_op::Close, window_op::Navigate, window_op::SetPosition,
                 window_op::SetSize, window_op::SetAlwaysOnTop, window_op::SetDecorations>;

enum class WindowQuery { IsVisible, IsMinimized, IsFocused };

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
