/*
 * Builds tray icons on the main thread from copied specs, so the caller's spec may go as soon as
 * create() returns. trays_ holds the icon for each id, and a menu click goes straight to host_, so
 * attach() must come before an icon can be clicked. A message goes to a visible icon or is
 * refused.
 */
#include "framework/qt/qt_tray.hpp"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "framework/qt/main_thread.hpp"

namespace qor::fw::qt {

QtTray::QtTray(QApplication& app, MainThreadJobs& jobs) : app_(app), jobs_(jobs) {}

Result<void> QtTray::create(const TraySpec& spec) {
  jobs_.run([this, spec] { build(spec); });
  return {};
}

void QtTray::build(const TraySpec& spec) {
  auto* tray = new QSystemTrayIcon(&app_);
  // Pixels are taken only when the buffer fits the size, four bytes each: 16 by 16 needs 1024.
  // Otherwise the icon stays unset.
  if (spec.icon &&
      spec.icon->rgba.size() == std::size_t{spec.icon->width} * spec.icon->height * 4) {
    const QImage image(spec.icon->rgba.data(), static_cast<int>(spec.icon->width),
                       static_cast<int>(spec.icon->height), QImage::Format_RGBA8888);
    // QImage only borrows the spec's bytes; the copy owns its pixels.
    tray->setIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  tray->setToolTip(QString::fromStdString(spec.tooltip));
  auto* menu = new QMenu();
  // setContextMenu() does not take ownership, so the menu is tied to its icon's end here.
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
  // An icon built earlier under the same id is replaced, and its menu goes with it.
  if (auto it = trays_.find(spec.id); it != trays_.end()) delete it->second;
  trays_[spec.id] = tray;
  has_tray_ = true;
}

bool QtTray::show_message(const QString& title, const QString& body) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  for (const auto& [id, tray] : trays_) {
    if (!tray->isVisible()) continue;
    tray->showMessage(title, body);
    return true;
  }
  return false;
}

void QtTray::remove_all() {
  for (const auto& [id, tray] : trays_) delete tray;
  trays_.clear();
}

}  // namespace qor::fw::qt
