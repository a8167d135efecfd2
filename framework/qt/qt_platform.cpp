#include "framework/qt/qt_platform.hpp"

#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "framework/qt/app_scheme.hpp"
#include "framework/qt/desktop_notifications.hpp"
#include "framework/qt/desktop_opener.hpp"
#include "framework/qt/json_qt.hpp"
#include "framework/qt/large_message_memory.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/page_bridge.hpp"
#include "framework/qt/single_instance.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {

extern const char kPageApiSource[];

namespace {

// Runs its job when the last share of it is let go.
struct RunsWhenLetGo {
  explicit RunsWhenLetGo(std::function<void()> job) : job(std::move(job)) {}
  RunsWhenLetGo(const RunsWhenLetGo&) = delete;
  RunsWhenLetGo& operator=(const RunsWhenLetGo&) = delete;
  ~RunsWhenLetGo() { job(); }
  std::function<void()> job;
};

constexpr const char* kProfileName = "qor";
constexpr const char* kChannelScriptMarker = "/*QWEBCHANNEL*/";

// Each web view is shown through Qt Quick. On a software OpenGL (no GPU: llvmpipe and the like)
// Qt Quick redraws and reads back the whole window for every frame of a page, a core's worth for a
// small animation; its own software renderer draws only what changed. Set before the first web
// view, so the web engine composites in software as well.
void prefer_software_scene_graph_without_gpu() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
      qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
    return;
  }
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  bool software = !context.create() || !context.makeCurrent(&surface);
  if (!software) {
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = renderer ? QByteArray(renderer).toLower() : QByteArray();
    software = name.isEmpty() || name.contains("llvmpipe") || name.contains("softpipe") ||
               name.contains("swrast") || name.contains("software");
    context.doneCurrent();
  }
  if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
  // Chromium refuses its sandbox to root; everything else comes from QTWEBENGINE_CHROMIUM_FLAGS as
  // the environment sets it.
  if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  keep_freed_memory_for_large_messages();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  register_app_scheme();
  auto app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  prefer_software_scene_graph_without_gpu();
  return app;
}

// A signal that asks the program to end is written here by its handler and read on the main
// thread, which then ends the event loop as a quit would.
int ending_signal_pipe[2] = {-1, -1};

void on_ending_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  (void)::write(ending_signal_pipe[1], &byte, 1);
  errno = saved;
}

Result<void> window_missing(const std::string& label) {
  return fail("window not found: " + label);
}

// The window manager's work area as it is now, on the monitor: Qt's copy can lag behind a panel
// that has just changed.
Monitor with_current_work_area(Monitor monitor, const std::optional<Rect>& work_area) {
  if (!work_area) return monitor;
  const auto& g = monitor.geometry;
  const QRect area = QRect(g.x, g.y, g.width, g.height) &
                     QRect(work_area->x, work_area->y, work_area->width, work_area->height);
  if (!area.isEmpty()) monitor.work_area = Rect{area.x(), area.y(), area.width(), area.height()};
  return monitor;
}

// Marks every descriptor but the standard three close-on-exec: the new process of a restart must
// not hold this one's sockets and pipes, or the web engine's helpers and the peers of this
// process would wait on them for as long as it runs.
void keep_descriptors_from_children() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
}

// The answer of a job posted to the main thread, or `silence` when it did not come in time or
// the job was dropped unrun (the event loop ended).
template <class T>
Result<T> answer_from_main(std::future<Result<T>>& answer, std::chrono::milliseconds limit,
                           const std::string& silence) {
  if (answer.wait_for(limit) != std::future_status::ready) return fail(silence);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(silence);
  }
}

Rect physical(const QRect& logical, double scale) {
  return Rect{static_cast<int>(logical.x() * scale), static_cast<int>(logical.y() * scale),
              static_cast<int>(logical.width() * scale),
              static_cast<int>(logical.height() * scale)};
}

}  // namespace

QtPlatform::StartCommand QtPlatform::start_command_of(int argc, char** argv) {
  StartCommand start{{}, {}, QDir::currentPath()};
  if (argc > 0) {
    start.program = QString::fromLocal8Bit(argv[0]);
    // A name without a folder is looked up on PATH again; a relative path is made absolute now.
    if (start.program.contains('/')) start.program = QFileInfo(start.program).absoluteFilePath();
  }
  for (int i = 1; i < argc; ++i) start.args.append(QString::fromLocal8Bit(argv[i]));
  return start;
}

QtPlatform::QtPlatform(int& argc, char** argv)
    : start_command_(start_command_of(argc, argv)), app_(make_application(argc, argv)) {
  for (QScreen* screen : QGuiApplication::screens()) watch_screen(screen);
  refresh_monitors();
  QObject::connect(app_.get(), &QGuiApplication::screenAdded, app_.get(), [this](QScreen* screen) {
    watch_screen(screen);
    refresh_monitors();
  });
  QObject::connect(app_.get(), &QGuiApplication::screenRemoved, app_.get(),
                   [this](QScreen*) { refresh_monitors(); });
  QObject::connect(app_.get(), &QGuiApplication::primaryScreenChanged, app_.get(),
                   [this](QScreen*) { refresh_monitors(); });
  QObject::connect(
      app_.get(), &QGuiApplication::applicationStateChanged, app_.get(),
      [this](Qt::ApplicationState state) { application_active_ = state == Qt::ApplicationActive; });
}

QtPlatform::~QtPlatform() {
  teardown();
  app_.reset();
  if (!restart_when_gone_) return;
  keep_descriptors_from_children();
  if (!QProcess::startDetached(start_command_.program, start_command_.args,
                               start_command_.folder)) {
    std::fprintf(stderr, "could not start %s again\n", start_command_.program.toLocal8Bit().data());
  }
}

void QtPlatform::attach(PlatformHost& host) {
  assert_main_thread();
  host_ = &host;
  notifications_ = new DesktopNotifications(app_.get());
  end_on_signals();
}

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, `systemctl --user stop`) are a quit like the
// tray's: the event loop ends with 0 and the program ends in order (children ended, sockets closed,
// the web profile written out) instead of where it stood.
void QtPlatform::end_on_signals() {
  if (ending_signal_pipe[0] >= 0 || ::pipe2(ending_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  auto* notifier = new QSocketNotifier(ending_signal_pipe[0], QSocketNotifier::Read, app_.get());
  QObject::connect(notifier, &QSocketNotifier::activated, app_.get(), [] {
    unsigned char number = 0;
    while (::read(ending_signal_pipe[0], &number, 1) == 1) QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

int QtPlatform::run_event_loop() {
  assert_main_thread();
  QTimer::singleShot(0, app_.get(), [this] { host_->ready(); });
  const int code = QApplication::exec();
  teardown();
  return code;
}

void QtPlatform::exit(int code) {
  // Queued, so that an exit asked for before the loop runs still ends it.
  jobs_.post([code] { QCoreApplication::exit(code); });
}

void QtPlatform::post_to_main(std::function<void()> job) {
  jobs_.post(std::move(job));
}

// ---- windows ----

Result<void> QtPlatform::create_window(const WindowSpec& spec) {
  {
    std::lock_guard lock(mirror_mutex_);
    if (mirror_.contains(spec.label)) return fail("a window labelled " + spec.label + " exists");
    mirror_[spec.label] = WindowState{spec.visible, false, spec.visible && spec.focused};
  }
  jobs_.run([this, spec] { build_window(spec); });
  return {};
}

void QtPlatform::build_window(const WindowSpec& spec) {
  if (!spec.user_agent.empty())
    profile()->setHttpUserAgent(QString::fromStdString(spec.user_agent));
  WindowCallbacks callbacks;
  callbacks.on_event = [this](const std::string& label, WindowEvent& event) {
    if (!tearing_down_) host_->window_event(label, event);
  };
  callbacks.on_state = [this](const std::string& label, const WindowState& state) {
    std::lock_guard lock(mirror_mutex_);
    if (const auto it = mirror_.find(label); it != mirror_.end()) it->second = state;
  };
  callbacks.on_destroyed = [this](const std::string& label) {
    windows_.erase(label);
    {
      std::lock_guard lock(mirror_mutex_);
      mirror_.erase(label);
    }
    if (tearing_down_) return;
    give_back_freed_memory_soon();
    WindowEvent destroyed{WindowEventKind::Destroyed};
    host_->window_event(label, destroyed);
  };
  auto* window = new AppWindow(spec, profile(), *host_, page_api_script(), std::move(callbacks));
  windows_[spec.label] = window;
}

AppWindow* QtPlatform::window(const std::string& label) const {
  assert_main_thread();
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

bool QtPlatform::window_exists(const std::string& label) {
  std::lock_guard lock(mirror_mutex_);
  return mirror_.contains(label);
}

std::vector<std::string> QtPlatform::window_labels() {
  std::lock_guard lock(mirror_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, state] : mirror_) labels.push_back(label);
  return labels;
}

Result<void> QtPlatform::send_window_message(const std::string& label, const WindowOp& op) {
  {
    std::lock_guard lock(mirror_mutex_);
    const auto it = mirror_.find(label);
    if (it == mirror_.end()) return window_missing(label);
    it->second.predict(op);
  }
  // On the main thread the operation runs now, so the desktop's refusal is the answer.
  if (on_main_thread()) {
    auto* target = window(label);
    return target ? target->apply(op) : window_missing(label);
  }
  jobs_.post([this, label, op] {
    if (auto* target = window(label)) (void)target->apply(op);
  });
  return {};
}

Result<WindowInfo> QtPlatform::window_info(const std::string& label) {
  if (on_main_thread()) {
    const auto* target = window(label);
    if (!target) return fail("window not found: " + label);
    return target->info();
  }
  if (!window_exists(label)) return fail("window not found: " + label);
  auto answer = std::make_shared<std::promise<Result<WindowInfo>>>();
  auto future = answer->get_future();
  jobs_.post([this, label, answer] { answer->set_value(window_info(label)); });
  return answer_from_main(future, std::chrono::seconds(5), "the window did not answer: " + label);
}

bool QtPlatform::application_active() {
  const bool qt_active = on_main_thread()
                             ? QGuiApplication::applicationState() == Qt::ApplicationActive
                             : application_active_.load();
  // Qt's state lags behind the user turning to another application; until Qt hears of it, a
  // window the program shows as the active application would take the focus back from them.
  return qt_active && x11_focus_in_program().value_or(true);
}

Result<bool> QtPlatform::query_window(const std::string& label, WindowQuery query) {
  std::lock_guard lock(mirror_mutex_);
  const auto it = mirror_.find(label);
  if (it == mirror_.end()) return fail("window not found: " + label);
  return it->second.answer(query);
}

Result<void> QtPlatform::eval_in_window(const std::string& label, const std::string& script) {
  if (!window_exists(label)) return window_missing(label);
  jobs_.run([this, label, script] {
    if (auto* target = window(label)) {
      target->view()->page()->runJavaScript(QString::fromStdString(script));
    }
  });
  return {};
}

Result<void> QtPlatform::dispatch_dom_event(const std::string& label, const std::string& name,
                                            const std::string& detail) {
  if (!window_exists(label)) return window_missing(label);
  jobs_.run(
      [this, label, name = QString::fromStdString(name), detail = QString::fromStdString(detail)] {
        if (auto* target = window(label)) target->bridge()->dispatch_dom_event(name, detail);
      });
  return {};
}

Result<void> QtPlatform::emit_to_pages(const std::string& name, const std::string& payload_json) {
  jobs_.run([this, name, payload = QString::fromStdString(payload_json)] {
    for (const auto& [label, target] : windows_) target->bridge()->deliver_event(name, payload);
  });
  return {};
}

Result<void> QtPlatform::emit_to_pages_then(const std::string& name,
                                            const std::string& payload_json,
                                            std::function<void()> delivered) {
  jobs_.run([this, name, payload = QString::fromStdString(payload_json),
             delivered = std::move(delivered)] {
    // Each page that takes the event keeps a share of this until it has handled the event; the
    // last share let go runs `delivered`.
    const std::shared_ptr<void> taken = std::make_shared<RunsWhenLetGo>(delivered);
    for (const auto& [label, target] : windows_) {
      target->bridge()->deliver_event(name, payload, taken);
    }
  });
  return {};
}

Result<void> QtPlatform::emit_to_window(const std::string& label, const std::string& name,
                                        const std::string& payload_json) {
  if (!window_exists(label)) return window_missing(label);
  jobs_.run([this, label, name, payload = QString::fromStdString(payload_json)] {
    if (auto* target = window(label)) target->bridge()->deliver_event(name, payload);
  });
  return {};
}

QWebEngineProfile* QtPlatform::profile() {
  if (!profile_) {
    profile_ = new QWebEngineProfile(kProfileName, app_.get());
    scheme_handler_ = new AppSchemeHandler(*host_, profile_);
    profile_->installUrlSchemeHandler(kAppScheme, scheme_handler_);
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                     [this](QWebEngineDownloadRequest* download) { on_download(download); });
  }
  return profile_;
}

QString QtPlatform::page_api_script() {
  if (page_api_script_.isEmpty()) {
    QFile channel_script(":/qtwebchannel/qwebchannel.js");
    channel_script.open(QIODevice::ReadOnly);
    page_api_script_ = QString::fromUtf8(kPageApiSource);
    page_api_script_.replace(kChannelScriptMarker, QString::fromUtf8(channel_script.readAll()));
    const auto extra = host_->page_api_script();
    if (!extra.empty()) page_api_script_ += "\n" + QString::fromStdString(extra);
  }
  return page_api_script_;
}

void QtPlatform::on_download(QWebEngineDownloadRequest* download) {
  AppWindow* owner = nullptr;
  for (const auto& [label, candidate] : windows_) {
    if (candidate->view()->page() == download->page()) owner = candidate;
  }
  // The web view's own proposal: every download, from whatever window, stays in Downloads.
  if (!download_destinations_.propose(download, download_dir())) return download->cancel();
  if (!owner || !owner->handles_downloads()) return download->accept();

  const std::string label = owner->label();
  const QString proposed =
      QDir(download->downloadDirectory()).filePath(download->downloadFileName());
  const auto decision = host_->download_starting(
      DownloadRequest{label, download->url().toString().toStdString(), proposed.toStdString()});
  if (decision.cancel) return download->cancel();
  if (decision.path) {
    const QFileInfo target(QString::fromStdString(*decision.path));
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
  }
  QObject::connect(
      download, &QWebEngineDownloadRequest::isFinishedChanged, download, [this, download, label] {
        if (!download->isFinished() || tearing_down_) return;
        const QString path =
            QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        host_->download_finished(label, path.toStdString(),
                                 download->state() == QWebEngineDownloadRequest::DownloadCompleted);
      });
  download->accept();
}

// ---- tray and shortcuts ----

Result<void> QtPlatform::create_tray(const TraySpec& spec) {
  jobs_.run([this, spec] { build_tray(spec); });
  return {};
}

void QtPlatform::build_tray(const TraySpec& spec) {
  auto* tray = new QSystemTrayIcon(app_.get());
  if (spec.icon &&
      spec.icon->rgba.size() == std::size_t{spec.icon->width} * spec.icon->height * 4) {
    const QImage image(spec.icon->rgba.data(), static_cast<int>(spec.icon->width),
                       static_cast<int>(spec.icon->height), QImage::Format_RGBA8888);
    tray->setIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  tray->setToolTip(QString::fromStdString(spec.tooltip));
  auto* menu = new QMenu();
  QObject::connect(tray, &QObject::destroyed, menu, &QObject::deleteLater);
  for (const auto& item : spec.menu) {
    auto* action = menu->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    QObject::connect(
        action, &QAction::triggered, tray,
        [this, tray_id = spec.id, item_id = item.id] { host_->tray_menu_event(tray_id, item_id); });
  }
  tray->setContextMenu(menu);
  // Without a tray host (a bare X server) the icon stays built and unseen.
  tray->show();
  if (auto it = trays_.find(spec.id); it != trays_.end()) delete it->second;
  trays_[spec.id] = tray;
  has_tray_ = true;
}

Result<void> QtPlatform::register_global_shortcut(const GlobalShortcut& shortcut) {
  if (!on_main_thread()) {
    jobs_.run([this, shortcut] { (void)register_global_shortcut(shortcut); });
    return {};
  }
  if (!x11_available()) return fail("global shortcuts need an X11 session");
  if (!shortcuts_) {
    shortcuts_ = std::make_unique<X11ShortcutGrabber>(
        [this](std::uint32_t id, bool pressed) { host_->global_shortcut(id, pressed); });
    app_->installNativeEventFilter(shortcuts_.get());
  }
  return shortcuts_->grab(shortcut);
}

// ---- desktop services ----

Result<void> QtPlatform::open_url(const std::string& url) {
  if (on_main_thread()) return open_url_now(url);
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return fail("invalid URL: " + url);
  jobs_.post([url] { (void)open_url_now(url); });
  return {};
}

Result<void> QtPlatform::open_path(const std::string& path) {
  if (on_main_thread()) return open_path_now(path);
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    return fail("No such file or directory: " + path);
  }
  jobs_.post([path] { (void)open_path_now(path); });
  return {};
}

Result<void> QtPlatform::reveal_path(const std::string& path) {
  if (on_main_thread()) return reveal_path_now(path);
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    return fail("No such file or directory: " + path);
  }
  jobs_.post([path] { (void)reveal_path_now(path); });
  return {};
}

Result<std::uint32_t> QtPlatform::show_notification(const NotificationSpec& spec) {
  if (!notifications_) return fail("no notification service");
  return notifications_->show(spec);
}

Result<void> QtPlatform::close_notification(std::uint32_t id) {
  if (!notifications_) return fail("no notification service");
  return notifications_->close(id);
}

bool QtPlatform::notification_service_available() {
  return notifications_ && notifications_->available();
}

Result<void> QtPlatform::show_fallback_notification(const std::string& title,
                                                    const std::string& body) {
  static constexpr const char* kNoTray = "no tray icon is visible";
  if (!has_tray_) return fail(kNoTray);
  const auto qtitle = QString::fromStdString(title);
  const auto qbody = QString::fromStdString(body);
  if (on_main_thread()) return show_tray_message(qtitle, qbody) ? Result<void>{} : fail(kNoTray);
  // Whether the tray shows is known on the main thread only; wait there a short while.
  auto shown = std::make_shared<std::promise<Result<bool>>>();
  auto answer = shown->get_future();
  jobs_.post([this, shown, qtitle, qbody] { shown->set_value(show_tray_message(qtitle, qbody)); });
  const auto shown_now =
      answer_from_main(answer, std::chrono::seconds(2), "the tray did not answer");
  if (!shown_now) return fail(shown_now.error());
  return *shown_now ? Result<void>{} : fail(kNoTray);
}

Result<Image> QtPlatform::decode_image(std::string_view bytes, std::uint32_t max_side) {
  return decode_notification_image(bytes, max_side);
}

bool QtPlatform::show_tray_message(const QString& title, const QString& body) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  for (const auto& [id, tray] : trays_) {
    if (!tray->isVisible()) continue;
    tray->showMessage(title, body);
    return true;
  }
  return false;
}

std::optional<std::string> QtPlatform::config_dir() {
  const auto folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

std::optional<std::string> QtPlatform::download_dir() {
  const auto folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

// Once per screen, when it appears: a lambda cannot be a unique connection, so nothing else may
// connect these twice.
void QtPlatform::watch_screen(QScreen* screen) {
  QObject::connect(screen, &QScreen::geometryChanged, app_.get(), [this] { refresh_monitors(); });
  QObject::connect(screen, &QScreen::availableGeometryChanged, app_.get(),
                   [this] { refresh_monitors(); });
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, app_.get(),
                   [this] { refresh_monitors(); });
}

void QtPlatform::refresh_monitors() {
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;
  for (QScreen* screen : QGuiApplication::screens()) {
    const double scale = screen->devicePixelRatio();
    if (screen == QGuiApplication::primaryScreen()) primary = monitors.size();
    monitors.push_back(Monitor{screen->name().toStdString(), physical(screen->geometry(), scale),
                               physical(screen->availableGeometry(), scale), scale});
  }
  std::lock_guard lock(mirror_mutex_);
  monitors_ = std::move(monitors);
  primary_index_ = primary;
}

std::vector<Monitor> QtPlatform::monitors() {
  const auto work_area = x11_work_area();
  std::lock_guard lock(mirror_mutex_);
  std::vector<Monitor> monitors;
  for (const auto& monitor : monitors_)
    monitors.push_back(with_current_work_area(monitor, work_area));
  return monitors;
}

std::optional<Monitor> QtPlatform::primary_monitor() {
  const auto work_area = x11_work_area();
  std::lock_guard lock(mirror_mutex_);
  if (!primary_index_ || *primary_index_ >= monitors_.size()) return std::nullopt;
  return with_current_work_area(monitors_[*primary_index_], work_area);
}

Position QtPlatform::cursor_position() {
  assert_main_thread();
  const QPoint point = QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(point);
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  return Position{point.x() * scale, point.y() * scale};
}

Result<bool> QtPlatform::acquire_single_instance(const std::string& name,
                                                 const std::vector<std::string>& args) {
  if (!on_main_thread()) return fail("the single instance is taken on the main thread");
  if (!single_instance_) {
    single_instance_ = new SingleInstance(
        [this](std::vector<std::string> others) { host_->second_instance(std::move(others)); },
        app_.get());
  }
  return single_instance_->acquire(name, args);
}

Result<void> QtPlatform::restart() {
  if (!on_main_thread()) return fail("the program restarts from the main thread");
  if (start_command_.program.isEmpty()) return fail("the program's own path is unknown");
  // The new process must find nobody listening, or it would hand its arguments to this one and
  // end.
  const QString program = start_command_.program.contains('/')
                              ? start_command_.program
                              : QStandardPaths::findExecutable(start_command_.program);
  if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
    return fail("could not start " + start_command_.program.toStdString());
  }
  if (single_instance_) single_instance_->release();
  restart_when_gone_ = true;
  // Gone from the screen at once, so the new process's window is the only one seen.
  for (const auto& [label, target] : windows_) target->hide();
  exit(0);
  return {};
}

void QtPlatform::teardown() {
  if (!app_ || tearing_down_) return;
  tearing_down_ = true;
  // Jobs still queued refer to windows about to go; a thread waiting for one is answered now.
  jobs_.close();
  const auto windows = windows_;
  for (const auto& [label, target] : windows) delete target;
  for (const auto& [id, tray] : trays_) delete tray;
  trays_.clear();
  shortcuts_.reset();
  delete profile_;
  profile_ = nullptr;
}

}  // namespace qor::fw::qt
