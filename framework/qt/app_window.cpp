#include "framework/qt/app_window.hpp"

#include <QChildEvent>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "framework/qt/app_scheme.hpp"
#include "framework/qt/browser_keys.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/page_bridge.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

QWebEngineScript main_frame_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

bool is_media_capture(QWebEnginePage::Feature feature) {
  return feature == QWebEnginePage::MediaAudioCapture ||
         feature == QWebEnginePage::MediaVideoCapture ||
         feature == QWebEnginePage::MediaAudioVideoCapture;
}

}  // namespace

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // The application's own pages open only from the program itself or from one another: a page of
  // another origin cannot load them, in the main frame or in a frame.
  if (is_app_origin(url) && !is_app_origin(this->url()) && !this->url().isEmpty() &&
      type != NavigationTypeTyped) {
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

AppWebView::AppWebView(bool browser_keys, QWidget* parent) : QWebEngineView(parent) {
  if (!browser_keys) key_filter_ = new BrowserKeyFilter(this);
}

void AppWebView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  for (const auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                            QWebEnginePage::ReloadAndBypassCache, QWebEnginePage::ViewSource,
                            QWebEnginePage::InspectElement, QWebEnginePage::SavePage}) {
    menu->removeAction(page()->action(action));
  }
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  if (menu->actions().isEmpty() ||
      std::ranges::all_of(menu->actions(), [](QAction* a) { return a->isSeparator(); })) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

void AppWebView::childEvent(QChildEvent* event) {
  QWebEngineView::childEvent(event);
  if (event->added()) filter_keys_of(event->child());
}

void AppWebView::filter_keys_of(QObject* child) {
  // The page's keys arrive at the view's focus proxy, a child widget made with the render view.
  if (key_filter_ && child->isWidgetType()) child->installEventFilter(key_filter_);
}

AppWindow::AppWindow(const WindowSpec& spec, QWebEngineProfile* profile, PlatformHost& host,
                     const QString& page_api_script, WindowCallbacks callbacks)
    : label_(spec.label),
      hints_{spec.skip_taskbar, spec.visible_on_all_workspaces},
      handle_downloads_(spec.handle_downloads),
      grant_media_(spec.grant_media),
      want_visible_(spec.visible),
      callbacks_(std::move(callbacks)) {
  setAttribute(Qt::WA_DeleteOnClose, true);
  setWindowTitle(QString::fromStdString(spec.title));
  Qt::WindowFlags flags = Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  if (!spec.focused) setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (spec.transparent) setAttribute(Qt::WA_TranslucentBackground, true);
  resize(static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height));
  if (spec.min_inner_size) {
    setMinimumSize(static_cast<int>(spec.min_inner_size->width),
                   static_cast<int>(spec.min_inner_size->height));
  }
  if (!spec.resizable) setFixedSize(size());
  if (spec.position) move(static_cast<int>(spec.position->x), static_cast<int>(spec.position->y));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new AppWebView(spec.browser_accelerator_keys, this);
  layout->addWidget(view_);

  auto* page = new AppPage(profile, view_);
  if (spec.transparent) page->setBackgroundColor(Qt::transparent);
  page->scripts().insert(main_frame_script("qor-page-api", page_api_script));
  int index = 0;
  for (const auto& source : spec.init_scripts) {
    page->scripts().insert(
        main_frame_script("qor-init-" + QString::number(index++), QString::fromStdString(source)));
  }
  connect(page, &QWebEnginePage::featurePermissionRequested, page,
          [page, grant = grant_media_](const QUrl& origin, QWebEnginePage::Feature feature) {
            const bool allow = grant && is_media_capture(feature);
            page->setFeaturePermission(origin, feature,
                                       allow ? QWebEnginePage::PermissionGrantedByUser
                                             : QWebEnginePage::PermissionDeniedByUser);
          });

  channel_ = new QWebChannel(page);
  bridge_ = new PageBridge(label_, page, host, page);
  channel_->registerObject(PageBridge::kChannelName, bridge_);
  page->setWebChannel(channel_);
  view_->setPage(page);
  navigate(resolve_window_url(spec.url));

  if (want_visible_) {
    // Shown once the operations queued right behind the creation (frameless, focus) have run.
    queue_on_main([self = QPointer<AppWindow>(this), focus = spec.focused] {
      if (!self || !self->want_visible_ || self->isVisible()) return;
      self->show_window();
      if (focus) self->activateWindow();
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
  show();
}

void AppWindow::navigate(const QUrl& url) {
  bridge_->expect_navigation();
  view_->setUrl(url);
}

void AppWindow::set_window_flag(Qt::WindowType flag, bool on) {
  if (testAttribute(Qt::WA_WState_Created) && windowFlags().testFlag(flag) == on) return;
  const bool was_visible = isVisible();
  setWindowFlag(flag, on);
  // Changing a window's flags hides it.
  if (was_visible) show_window();
}

void AppWindow::apply(const WindowOp& op) {
  std::visit(
      Overloaded{
          [this](const window_op::Show&) { show_window(); },
          [this](const window_op::Hide&) {
            want_visible_ = false;
            hide();
          },
          [this](const window_op::Minimize&) {
            if (isVisible()) {
              showMinimized();
            } else {
              setWindowState(windowState() | Qt::WindowMinimized);
            }
          },
          [this](const window_op::Unminimize&) {
            setWindowState(windowState() & ~Qt::WindowMinimized);
          },
          [this](const window_op::SetFocus&) {
            if (!isVisible()) return;
            raise();
            activateWindow();
          },
          [this](const window_op::Close&) { close(); },
          [this](const window_op::Navigate& target) { navigate(resolve_window_url(target.url)); },
          [this](const window_op::SetPosition& position) {
            move(static_cast<int>(position.position.x), static_cast<int>(position.position.y));
          },
          [this](const window_op::SetSize& size) {
            resize(static_cast<int>(size.size.width), static_cast<int>(size.size.height));
          },
          [this](const window_op::SetAlwaysOnTop& on_top) {
            set_window_flag(Qt::WindowStaysOnTopHint, on_top.on);
          },
          [this](const window_op::SetDecorations& decorations) {
            set_window_flag(Qt::FramelessWindowHint, !decorations.on);
          },
      },
      op);
}

void AppWindow::closeEvent(QCloseEvent* event) {
  WindowEvent window_event{WindowEventKind::CloseRequested};
  if (callbacks_.on_event) callbacks_.on_event(label_, window_event);
  if (window_event.prevent_close) {
    event->ignore();
    return;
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
