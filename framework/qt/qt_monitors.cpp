/*
 * Keeps a list of the screens in physical pixels that threads can read without touching Qt's
 * screen objects. Qt's screen signals trigger a full rebuild, which replaces the list under a
 * mutex. Readers copy from it under the same mutex and put the window manager's current work area
 * on the copy. The cursor position bypasses the list and asks Qt directly.
 */
#include "framework/qt/qt_monitors.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "framework/qt/main_thread.hpp"
#include "framework/qt/screen_pixels.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {
namespace {

// The window manager's work area as it is now, on the monitor: Qt's copy can lag behind a panel
// that has just changed.
Monitor with_current_work_area(Monitor monitor, const std::optional<Rect>& work_area) {
  if (!work_area) return monitor;
  const auto& g = monitor.geometry;
  // The work area can span several monitors, so each gets its share: of 3840x1048 at (0, 32), a
  // 1920x1080 monitor at (1920, 0) gets 1920x1048 at (1920, 32). Without an overlap Qt's value
  // stays.
  const QRect area = QRect(g.x, g.y, g.width, g.height) &
                     QRect(work_area->x, work_area->y, work_area->width, work_area->height);
  if (!area.isEmpty()) monitor.work_area = Rect{area.x(), area.y(), area.width(), area.height()};
  return monitor;
}

}  // namespace

QtMonitors::QtMonitors(QApplication& app) : app_(app) {
  // Screens already present send no screenAdded, so they are watched here.
  for (QScreen* screen : QGuiApplication::screens()) watch_screen(screen);
  refresh();
  QObject::connect(&app_, &QGuiApplication::screenAdded, &app_, [this](QScreen* screen) {
    watch_screen(screen);
    refresh();
  });
  QObject::connect(&app_, &QGuiApplication::screenRemoved, &app_, [this](QScreen*) { refresh(); });
  QObject::connect(&app_, &QGuiApplication::primaryScreenChanged, &app_,
                   [this](QScreen*) { refresh(); });
}

// Once per screen, when it appears: a lambda cannot be a unique connection, so nothing else may
// connect these twice.
void QtMonitors::watch_screen(QScreen* screen) {
  QObject::connect(screen, &QScreen::geometryChanged, &app_, [this] { refresh(); });
  QObject::connect(screen, &QScreen::availableGeometryChanged, &app_, [this] { refresh(); });
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, &app_, [this] { refresh(); });
}

void QtMonitors::refresh() {
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;
  for (QScreen* screen : QGuiApplication::screens()) {
    const double scale = screen->devicePixelRatio();
    // The index the push_back below will fill; it stays empty without a primary screen.
    if (screen == QGuiApplication::primaryScreen()) primary = monitors.size();
    monitors.push_back(Monitor{screen->name().toStdString(),
                               physical_pixels(screen->geometry(), scale),
                               physical_pixels(screen->availableGeometry(), scale), scale});
  }
  // The list is built before locking, so readers wait just for the swap. List and index change
  // together, so that the index fits the list.
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_index_ = primary;
}

std::vector<Monitor> QtMonitors::monitors() const {
  // Asked before locking, so the mutex is not held during the query.
  const auto work_area = x11_work_area();
  std::lock_guard lock(mutex_);
  std::vector<Monitor> monitors;
  for (const auto& monitor : monitors_)
    monitors.push_back(with_current_work_area(monitor, work_area));
  return monitors;
}

std::optional<Monitor> QtMonitors::primary_monitor() const {
  const auto work_area = x11_work_area();
  std::lock_guard lock(mutex_);
  if (!primary_index_ || *primary_index_ >= monitors_.size()) return std::nullopt;
  return with_current_work_area(monitors_[*primary_index_], work_area);
}

Position QtMonitors::cursor_position() const {
  assert_main_thread();
  const QPoint point = QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(point);
  // Off any screen the scale is 1; at scale 1.5 the point (200, 100) becomes (300, 150).
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  return Position{point.x() * scale, point.y() * scale};
}

}  // namespace qor::fw::qt
