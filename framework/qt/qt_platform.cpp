#include "framework/qt/qt_platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include "framework/core/text/excerpt.hpp"
#include "framework/qt/app_scheme.hpp"
#include "framework/qt/desktop_opener.hpp"
#include "framework/qt/instance_socket.hpp"
#include "framework/qt/large_message_memory.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {

namespace {

constexpr const char* kProfileName = "qor";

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
  // The web engine writes a block of its start-up settings to the terminal ("GL Type: disabled",
  // ...), which reads like a fault. The user's QT_LOGGING_RULES come after these rules and win.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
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
  // A full pipe already holds a wake-up: a write that fails loses nothing.
  [[maybe_unused]] const auto written = ::write(ending_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QtPlatform::QtPlatform(int& argc, char** argv)
    : start_command_(start_command_of(argc, argv)),
      app_(make_application(argc, argv)),
      monitors_(*app_),
      tray_(*app_, jobs_),
      notifications_(*app_, tray_, jobs_),
      windows_(*app_, jobs_, [this] { return profile(); }),
      downloads_(windows_) {}

QtPlatform::~QtPlatform() {
  teardown();
  app_.reset();
  instance_socket_.reset();
  if (restart_when_gone_) start_again(*restart_when_gone_);
}

void QtPlatform::attach(PlatformHost& host) {
  assert_main_thread();
  host_ = &host;
  tray_.attach(host);
  windows_.attach(host);
  downloads_.attach(host);
  notifications_.start();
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
  QObject::connect(notifier, &QSocketNotifier::activated, app_.get(), [this] {
    unsigned char number = 0;
    while (::read(ending_signal_pipe[0], &number, 1) == 1) exit_now(0);
  });
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

int QtPlatform::run_event_loop() {
  assert_main_thread();
  QTimer::singleShot(0, app_.get(), [this] {
    host_->ready();
    // Starts handed over while the windows were being built are served now.
    if (instance_socket_) instance_socket_->start_delivering();
  });
  const int code = QApplication::exec();
  teardown();
  return code;
}

void QtPlatform::exit(int code) {
  // Queued, so that an exit asked for before the loop runs still ends it.
  jobs_.post([this, code] { exit_now(code); });
}

void QtPlatform::exit_now(int code) {
  // A start from the moment the program decides to end waits for it to be gone, instead of
  // handing over to a program that will not serve it.
  if (instance_socket_) instance_socket_->release();
  QCoreApplication::exit(code);
}

void QtPlatform::post_to_main(std::function<void()> job) {
  jobs_.post(std::move(job));
}

void QtPlatform::give_back_freed_memory() {
  jobs_.post([] { give_back_freed_memory_soon(); });
}

QWebEngineProfile* QtPlatform::profile() {
  if (!profile_) {
    profile_ = new QWebEngineProfile(kProfileName, app_.get());
    scheme_handler_ = new AppSchemeHandler(*host_, profile_);
    profile_->installUrlSchemeHandler(kAppScheme, scheme_handler_);
    QObject::connect(
        profile_, &QWebEngineProfile::downloadRequested, profile_,
        [this](QWebEngineDownloadRequest* download) { downloads_.on_download(download); });
  }
  return profile_;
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

Result<void> QtPlatform::open_url(const std::string& url) {
  if (on_main_thread()) return open_url_now(url);
  if (auto checked = url_for_desktop(url); !checked) return fail(checked.error());
  jobs_.post([url] { (void)open_url_now(url); });
  return {};
}

Result<void> QtPlatform::open_path(const std::string& path) {
  if (on_main_thread()) return open_path_now(path);
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    return fail("No such file or directory: " + excerpt(path));
  }
  jobs_.post([path] { (void)open_path_now(path); });
  return {};
}

Result<void> QtPlatform::reveal_path(const std::string& path) {
  if (on_main_thread()) return reveal_path_now(path);
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    return fail("No such file or directory: " + excerpt(path));
  }
  jobs_.post([path] { (void)reveal_path_now(path); });
  return {};
}

std::optional<std::string> QtPlatform::config_dir() {
  const auto folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

Result<InstanceRole> QtPlatform::acquire_single_instance(const std::string& name,
                                                         const std::vector<std::string>& args) {
  if (!on_main_thread()) return fail("the single instance is taken on the main thread");
  if (instance_socket_) return fail("the single instance is taken once");
  instance_socket_ = std::make_unique<InstanceSocket>(
      [this](InstanceStart other) {
        // The window operations the start asks for run now, on this thread, and find its token.
        windows_.set_start_activation_token(std::move(other.activation_token));
        host_->second_instance(std::move(other.args));
        windows_.set_start_activation_token({});
      },
      [this](std::function<void()> job) { jobs_.post(std::move(job)); });
  return instance_socket_->acquire(name, {args, start_command_.activation_token});
}

void QtPlatform::teardown() {
  if (!app_ || tearing_down_) return;
  tearing_down_ = true;
  // From here on nobody reads a hand-over: a start during the rest of the shutdown waits for this
  // process to end, then runs as the program.
  if (instance_socket_) instance_socket_->release();
  // Jobs still queued refer to windows about to go; a thread waiting for one is answered now.
  jobs_.close();
  notifications_.refuse_calls();
  windows_.close_all();
  tray_.remove_all();
  shortcuts_.reset();
  delete profile_;
  profile_ = nullptr;
}

}  // namespace qor::fw::qt
