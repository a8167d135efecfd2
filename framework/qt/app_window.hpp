#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "framework/core/platform/platform.hpp"
#include "framework/core/platform/window_state.hpp"
#include "framework/qt/app_web_view.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/x11_desktop.hpp"

class QWebEngineProfile;
class QWebChannel;

namespace qor::fw::qt {

class PageBridge;

// How a window reports back to the platform (all on the main thread).
struct WindowCallbacks {
  std::function<void(const std::string& label, WindowEvent& event)> on_event;
  std::function<void(const std::string& label, const WindowState& state)> on_state;
  std::function<void(const std::string& label)> on_destroyed;
  // Whether the window, about to be shown for the first time, may take the focus under `grant`.
  std::function<bool(const FocusGrant& grant)> may_take_focus_when_first_shown;
};

// A native window holding one web view, found by its label. Lives on the main thread and deletes
// itself when it closes.
class AppWindow : public QWidget {
  Q_OBJECT
 public:
  AppWindow(const WindowSpec& spec, QWebEngineProfile* profile, PlatformHost& host,
            const QString& page_api_script, WindowCallbacks callbacks);
  ~AppWindow() override;

  const std::string& label() const { return label_; }
  bool handles_downloads() const { return handle_downloads_; }
  AppWebView* view() const { return view_; }
  QWebChannel* channel() const { return channel_; }
  PageBridge* bridge() const { return bridge_; }

  // Carries out an operation; fails when the desktop refuses it.
  Result<void> apply(const WindowOp& op);
  // What the platform mirrors of a window for queries from other threads.
  WindowState flags_mirror() const;
  WindowInfo info() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void show_window();
  // Shows a visible window again after a change that hid it, with the focus where it was.
  void show_again(bool was_active);
  void navigate(const QUrl& url);
  void set_window_flag(Qt::WindowType flag, bool on);
  void report_state();
  void set_maximized(bool on);
  void apply_size_limits();
  void set_hints(WindowManagerHints hints);
  // Fitted into the work area of the screen under the pointer and centred there.
  void fit_and_centre();
  // Offset from the window it was opened from, inside that window's work area.
  void place_beside(const AppWindow& from);
  void take_place(const QRect& placed);
  // Enough of the window lies on a screen's work area to be seen and taken hold of.
  bool on_work_area() const;
  Result<void> start_system_move_resize(std::optional<Qt::Edges> edges);

  std::string label_;
  WindowManagerHints hints_;
  bool handle_downloads_;
  bool want_visible_;
  // Asked for while the window was still on its way to the screen.
  bool alert_when_shown_ = false;
  bool resizable_;
  bool destroying_ = false;  // closes without asking the listeners
  QSize min_size_;
  QSize max_size_;
  WindowCallbacks callbacks_;
  AppWebView* view_;
  QWebChannel* channel_;
  PageBridge* bridge_;
  // Dropped with the window.
  MainThreadJobs jobs_;
};

}  // namespace qor::fw::qt
