#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/platform/platform.hpp"
#include "framework/core/platform/window_state.hpp"
#include "framework/qt/x11_desktop.hpp"

class QWebEngineProfile;
class QWebChannel;

namespace qor::fw::qt {

class PageBridge;
class UserActivation;

// What the platform mirrors of a window for queries from other threads.
// How a window reports back to the platform (all on the main thread).
struct WindowCallbacks {
  std::function<void(const std::string& label, WindowEvent& event)> on_event;
  std::function<void(const std::string& label, const WindowState& state)> on_state;
  std::function<void(const std::string& label)> on_destroyed;
};

// The page of an app window.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

// The web view of an app window: no reload, inspect or view-source in its context menu, and the
// browser's shortcuts doing nothing unless the window keeps them (the page still gets their keys).
class AppWebView : public QWebEngineView {
  Q_OBJECT
 public:
  AppWebView(bool browser_keys, QWidget* parent);
  bool keeps_browser_keys() const { return browser_keys_; }
  // The user clicked or typed in the page a moment ago (see UserActivation).
  bool user_activation() const;
  // Filters the events of the view's child widgets, those there now and those to come: the page's
  // keys and pointer arrive at the focus proxy, a child widget made with the render view.
  void filter_children_with(QObject* filter);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  bool browser_keys_;
  std::vector<QObject*> child_filters_;
  UserActivation* activation_;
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
  void navigate(const QUrl& url);
  void set_window_flag(Qt::WindowType flag, bool on);
  void report_state();
  void set_maximized(bool on);
  void apply_size_limits();
  void set_hints(WindowManagerHints hints);
  void fit_to_screen();
  Result<void> start_system_move_resize(std::optional<Qt::Edges> edges);

  std::string label_;
  WindowManagerHints hints_;
  bool handle_downloads_;
  std::string media_origin_;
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
};

}  // namespace qor::fw::qt
