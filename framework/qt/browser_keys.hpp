#pragma once

#include <QObject>
#include <Qt>

namespace qor::fw::qt {

// The browser's own shortcuts: find, print, reload, zoom, view source and developer tools.
// Editing and movement keys are not among them.
bool is_browser_shortcut(int key, Qt::KeyboardModifiers modifiers);

// Sits on the widget that takes a web view's keys (its focus proxy): a browser shortcut reaches
// the page as a key and nothing else, so no browser action follows.
class BrowserKeyFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace qor::fw::qt
