#include "framework/qt/browser_keys.hpp"

#include <QKeyEvent>

namespace qor::fw::qt {

bool is_browser_shortcut(int key, Qt::KeyboardModifiers modifiers) {
  const auto mods =
      modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool plain = mods == Qt::NoModifier || mods == Qt::ShiftModifier;
  const bool ctrl = mods == Qt::ControlModifier;
  const bool ctrl_shift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
  switch (key) {
    case Qt::Key_F5:
      return plain || ctrl;  // reload
    case Qt::Key_F3:         // find next
    case Qt::Key_F12:        // developer tools
      return plain;
    case Qt::Key_F:  // find
    case Qt::Key_U:  // view source
    case Qt::Key_0:  // zoom reset
    case Qt::Key_Minus:
      return ctrl;
    case Qt::Key_P:  // print
    case Qt::Key_R:  // reload
    case Qt::Key_G:  // find next / previous
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      return ctrl || ctrl_shift;
    case Qt::Key_I:  // developer tools
    case Qt::Key_J:
    case Qt::Key_C:
      return ctrl_shift;
    default:
      return false;
  }
}

bool BrowserKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  // Claiming the shortcut override keeps every shortcut or action of the program from taking the
  // key: it goes to the page as an ordinary key press.
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (is_browser_shortcut(key->key(), key->modifiers())) {
      event->accept();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qor::fw::qt
