#include "framework/qt/app_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <utility>
#include <vector>

#include "framework/qt/app_page.hpp"
#include "framework/qt/app_scheme.hpp"
#include "framework/qt/browser_keys.hpp"
#include "framework/qt/desktop_opener.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/page_bridge.hpp"
#include "framework/qt/resize_border.hpp"
#include "framework/qt/screen_pixels.hpp"
#include "framework/qt/window_placement.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {
namespace {

QWebEngineScript main_frame_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// What window.print() gets, as a script string.
constexpr const char* kNoPrinting =
    "\"window.print() is not available here: this window cannot print. Open the page in a "
    "browser to print it.\"";

// A page's new window (window.open, or the context menu's "Open link in new window"): an http(s)
// address goes to the system's browser, as a link with target _blank does; anything else is
// dropped.
void open_in_browser(const QUrl& url) {
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return;
  (void)open_url_now(url.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace

AppWindow::AppWindow(const WindowSpec& spec, QWebEngineProfile* profile, PlatformHost& host,
                     const QString& page_api_script, WindowCallbacks callbacks)
    : label_(spec.label),
      hints_{spec.skip_taskbar, spec.visible_on_all_workspaces},
      handle_downloads_(spec.handle_downloads),
      want_visible_(spec.visible),
      resizable_(spec.resizable),
      callbacks_(std::move(callbacks)) {
  setAttribute(Qt::WA_DeleteOnClose, true);
  setWindowTitle(QString::fromStdString(spec.title));
  Qt::WindowFlags flags = Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  if (!spec.focused) setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (spec.transparent) setAttribute(Qt::WA_TranslucentBackground, true);
  // The application's icon at its larger sizes, with the window's own beside them.
  QIcon icon = QGuiApplication::windowIcon();
  if (spec.icon &&
      spec.icon->rgba.size() == std::size_t{spec.icon->width} * spec.icon->height * 4) {
    const QImage image(spec.icon->rgba.data(), static_cast<int>(spec.icon->width),
                       static_cast<int>(spec.icon->height), QImage::Format_RGBA8888);
    icon.addPixmap(QPixmap::fromImage(image.copy()));
  }
  if (!icon.isNull()) setWindowIcon(icon);
  resize(static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height));
  if (spec.min_inner_size) {
    min_size_ = QSize(static_cast<int>(spec.min_inner_size->width),
                      static_cast<int>(spec.min_inner_size->height));
  }
  // Placed by the program, not left to the window manager: a window manager places a window again
  // at each show unless the program gave it a position, and the user's place must stay.
  if (spec.position) {
    move(static_cast<int>(spec.position->x), static_cast<int>(spec.position->y));
  } else if (const auto* from = qobject_cast<const AppWindow*>(QApplication::activeWindow())) {
    // Opened from the window the user is in, whose page asked for it.
    place_beside(*from);
  } else {
    fit_and_centre();
  }
  apply_size_limits();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new AppWebView(spec.browser_accelerator_keys, this);
  layout->addWidget(view_);
  view_->filter_children_with(new ResizeBorder(this));

  auto* page = new AppPage(spec.media_origin, profile, view_);
  if (spec.transparent) page->setBackgroundColor(Qt::transparent);
  page->scripts().insert(main_frame_script("qor-page-api", page_api_script));
  int index = 0;
  for (const auto& source : spec.init_scripts) {
    page->scripts().insert(
        main_frame_script("qor-init-" + QString::number(index++), QString::fromStdString(source)));
  }
  // window.close() in the page is a close request like the window manager's.
  connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { close(); });

  // A copy button may write the clipboard on a click; reading it stays with the user's own paste.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  // A window opens only on a user's gesture, and in the system's browser: these windows hold one
  // page each.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  connect(page, &QWebEnginePage::newWindowRequested, this,
          [](QWebEngineNewWindowRequest& request) { open_in_browser(request.requestedUrl()); });
  connect(page, &QWebEnginePage::printRequested, page, [page] {
    page->runJavaScript(QStringLiteral("console.warn(%1)").arg(QString::fromUtf8(kNoPrinting)));
  });

  channel_ = new QWebChannel(page);
  bridge_ = new PageBridge(label_, page, host, page);
  channel_->registerObject(PageBridge::kChannelName, bridge_);
  page->setWebChannel(channel_);
  view_->setPage(page);
  navigate(resolve_window_url(spec.url));

  if (want_visible_) {
    // Shown once the operations queued right behind the creation (frameless, focus) have run.
    jobs_.post([this, focus = spec.focused, grant = spec.focus_grant] {
      if (!want_visible_ || isVisible()) return;
      // Judged now, not when the window was asked for: the user may have turned away since.
      const bool take_focus =
          focus && (!grant || callbacks_.may_take_focus_when_first_shown(*grant));
      if (!take_focus && grant) {
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        alert_when_shown_ = true;
      }
      show_window();
      if (take_focus) activateWindow();
    });
  }
}

AppWindow::~AppWindow() {
  if (callbacks_.on_destroyed) callbacks_.on_destroyed(label_);
}

WindowState AppWindow::flags_mirror() const {
  return WindowState{isVisible(), isMinimized(), isActiveWindow()};
}

void AppWindow::show_window() {
  want_visible_ = true;
  // A window keeps the place it was given or moved to, unless the screens have changed under it.
  if (!isVisible() && !on_work_area()) fit_and_centre();
  show();
  if (std::exchange(alert_when_shown_, false)) QApplication::alert(this);
}

void AppWindow::navigate(const QUrl& url) {
  bridge_->expect_navigation();
  view_->setUrl(url);
}

void AppWindow::apply_size_limits() {
  if (!resizable_) {
    setFixedSize(size());
    return;
  }
  setMinimumSize(min_size_.isValid() ? min_size_ : QSize(0, 0));
  setMaximumSize(max_size_.isValid() ? max_size_ : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void AppWindow::fit_and_centre() {
  // The screen the window opens on: the one under the pointer, as a window manager places it.
  QScreen* on = QGuiApplication::screenAt(QCursor::pos());
  if (!on) on = QGuiApplication::primaryScreen();
  if (!on || on->availableGeometry().isEmpty()) return;
  take_place(fitted_and_centred(size(), on->availableGeometry()));
}

void AppWindow::place_beside(const AppWindow& from) {
  const QScreen* on = from.screen();
  if (!on || on->availableGeometry().isEmpty()) return fit_and_centre();
  take_place(placed_beside(from.frameGeometry(), size(), on->availableGeometry()));
}

void AppWindow::take_place(const QRect& placed) {
  if (placed.size() != size()) {
    resize(placed.size());
    // A smaller screen than the window's least size still gets the whole window on it.
    min_size_ = min_size_.isValid() ? min_size_.boundedTo(size()) : min_size_;
    apply_size_limits();
  }
  move(placed.topLeft());
}

bool AppWindow::on_work_area() const {
  std::vector<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens())
    areas.push_back(screen->availableGeometry());
  return visible_on_work_areas(frameGeometry(), areas);
}

WindowInfo AppWindow::info() const {
  const double scale = devicePixelRatioF();
  const auto state = windowState();
  WindowInfo info;
  info.title = windowTitle().toStdString();
  info.inner = physical_pixels(geometry(), scale);
  info.outer = physical_pixels(frameGeometry(), scale);
  info.scale_factor = scale;
  info.monitor = screen() ? screen()->name().toStdString() : std::string();
  info.visible = isVisible();
  info.minimized = state.testFlag(Qt::WindowMinimized);
  info.maximized = state.testFlag(Qt::WindowMaximized);
  info.fullscreen = state.testFlag(Qt::WindowFullScreen);
  info.focused = isActiveWindow();
  info.decorated = !windowFlags().testFlag(Qt::FramelessWindowHint);
  info.resizable = resizable_;
  info.always_on_top = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  info.enabled = isEnabled();
  info.focusable = !windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
  info.dark_theme = palette().color(QPalette::Window).lightness() < 128;
  info.zoom = view_->zoomFactor();
  info.user_activation = view_->user_activation();
  return info;
}

void AppWindow::closeEvent(QCloseEvent* event) {
  if (destroying_) return event->accept();
  WindowEvent window_event{WindowEventKind::CloseRequested};
  if (callbacks_.on_event) callbacks_.on_event(label_, window_event);
  if (window_event.prevent_close) {
    event->ignore();
    return;
  }
  event->accept();
}

void AppWindow::keyPressEvent(QKeyEvent* event) {
  // A key the page left unhandled comes back here: a browser shortcut ends, any other key goes on.
  if (view_->keeps_browser_keys() || !is_browser_shortcut(event->key(), event->modifiers())) {
    return QWidget::keyPressEvent(event);
  }
  event->accept();
}

void AppWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && callbacks_.on_event) {
    WindowEvent focus{isActiveWindow() ? WindowEventKind::Focused : WindowEventKind::Blurred};
    callbacks_.on_event(label_, focus);
  }
  if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) {
    report_state();
  }
}

void AppWindow::showEvent(QShowEvent* event) {
  // The window exists natively by now but is not mapped yet.
  if (hints_.skip_taskbar || hints_.sticky) set_window_manager_hints(this, hints_);
  QWidget::showEvent(event);
  report_state();
}

void AppWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  report_state();
}

void AppWindow::report_state() {
  if (callbacks_.on_state) callbacks_.on_state(label_, flags_mirror());
}

}  // namespace qor::fw::qt
