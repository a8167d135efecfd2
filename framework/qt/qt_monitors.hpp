#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/core/platform/window_types.hpp"

class QApplication;
class QScreen;

namespace qor::fw::qt {

// The screens as monitors: a mirror refreshed on the main thread whenever a screen appears, goes,
// changes its geometry, work area or scale, or the primary screen changes.
//
// Any thread: monitors(), primary_monitor() (the mirror, with the window manager's current work
// area). Main only: the constructor, cursor_position().
class QtMonitors {
 public:
  // Watches the screens of `app`, which must outlive the watch.
  explicit QtMonitors(QApplication& app);
  QtMonitors(const QtMonitors&) = delete;
  QtMonitors& operator=(const QtMonitors&) = delete;

  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  // Physical pixels.
  Position cursor_position() const;

 private:
  void watch_screen(QScreen* screen);
  void refresh();

  QApplication& app_;
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_index_;
};

}  // namespace qor::fw::qt
