#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "framework/qt/main_thread.hpp"
#include "framework/qt/qt_platform.hpp"
#include "framework/qt/screen_pixels.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {
namespace {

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

}  // namespace

void QtPlatform::watch_screens() {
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
    monitors.push_back(Monitor{screen->name().toStdString(),
                               physical_pixels(screen->geometry(), scale),
                               physical_pixels(screen->availableGeometry(), scale), scale});
  }
  std::lock_guard lock(monitors_mutex_);
  monitors_ = std::move(monitors);
  primary_index_ = primary;
}

std::vector<Monitor> QtPlatform::monitors() {
  const auto work_area = x11_work_area();
  std::lock_guard lock(monitors_mutex_);
  std::vector<Monitor> monitors;
  for (const auto& monitor : monitors_)
    monitors.push_back(with_current_work_area(monitor, work_area));
  return monitors;
}

std::optional<Monitor> QtPlatform::primary_monitor() {
  const auto work_area = x11_work_area();
  std::lock_guard lock(monitors_mutex_);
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

}  // namespace qor::fw::qt
