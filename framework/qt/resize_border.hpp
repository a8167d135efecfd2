#pragma once

#include <QCursor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <optional>

class QWidget;
class QWindow;

namespace qor::fw::qt {

// The edges a point of a window's border zone resizes (none for a point inside it). A corner takes
// a longer stretch of each edge, so that it is not a target of a few pixels only.
Qt::Edges resize_edges_at(QPoint point, QSize size);
Qt::CursorShape resize_cursor_of(Qt::Edges edges);

// Resizes a frameless window from a thin zone along its edges. The web view covers the whole
// window, so the filter sits on the view's child widgets, where the pointer's events arrive: over
// the zone it shows the resize cursor and hands a press of the primary button to the window
// manager; a press anywhere else reaches the page. The cursor is the window's own (the web engine
// sets the page's there too), never the application's, so windows do not share it; within the
// zone it is set again whenever Qt or the page changes it. Main thread only.
class ResizeBorder : public QObject {
  Q_OBJECT
 public:
  explicit ResizeBorder(QWidget* window);

  static constexpr int kZone = 5;     // logical pixels
  static constexpr int kCorner = 16;  // logical pixels along each edge of a corner

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool active() const;
  Qt::Edges edges_under(QPoint global) const;
  void show_cursor(Qt::Edges edges);
  void keep_resize_cursor();

  QWidget* window_;
  QPointer<QWindow> watched_;             // the native window whose cursor changes are watched
  Qt::Edges edges_;                       // the zone the pointer is in; none outside it
  std::optional<Qt::CursorShape> shown_;  // the resize cursor set last
  std::optional<QCursor> page_cursor_;    // what the window showed before the resize cursor
};

}  // namespace qor::fw::qt
