/*
 * Gives a frameless window edges that can be dragged to resize it. Pointer events come through
 * eventFilter(), which turns the global position into edges, shows the matching cursor and, on a
 * left press, hands the resize to the window system. The page sets its cursor on the same native
 * window, so edges_, shown_ and page_cursor_ together record whose cursor is showing and which one
 * to give back.
 */
#include "framework/qt/resize_border.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace qor::fw::qt {

Qt::Edges resize_edges_at(QPoint point, QSize size) {
  const int x = point.x();
  const int y = point.y();
  const int w = size.width();
  const int h = size.height();
  if (x < 0 || y < 0 || x >= w || y >= h) return {};
  const bool left = x < ResizeBorder::kZone;
  const bool right = x >= w - ResizeBorder::kZone;
  const bool top = y < ResizeBorder::kZone;
  const bool bottom = y >= h - ResizeBorder::kZone;
  if (!left && !right && !top && !bottom) return {};
  // Near a corner the second edge joins in over the longer kCorner reach. Were kZone 4 and kCorner
  // 12, the point (2, 10) in a 100 by 80 window would lie in the left zone and, as 10 is under 12,
  // give left and top.
  Qt::Edges edges;
  if (left || ((top || bottom) && x < ResizeBorder::kCorner)) edges |= Qt::LeftEdge;
  if (right || ((top || bottom) && x >= w - ResizeBorder::kCorner)) edges |= Qt::RightEdge;
  if (top || ((left || right) && y < ResizeBorder::kCorner)) edges |= Qt::TopEdge;
  if (bottom || ((left || right) && y >= h - ResizeBorder::kCorner)) edges |= Qt::BottomEdge;
  return edges;
}

// Needs at least one edge: an empty set would get the vertical cursor.
Qt::CursorShape resize_cursor_of(Qt::Edges edges) {
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool falling =
        edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
    return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

ResizeBorder::ResizeBorder(QWidget* window) : QObject(window), window_(window) {}

// A window whose minimum and maximum size are equal cannot be resized, so it has no border.
bool ResizeBorder::active() const {
  const auto state = window_->windowState();
  return window_->isVisible() && window_->windowFlags().testFlag(Qt::FramelessWindowHint) &&
         window_->minimumSize() != window_->maximumSize() &&
         !(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

Qt::Edges ResizeBorder::edges_under(QPoint global) const {
  if (!active()) return {};
  return resize_edges_at(window_->mapFromGlobal(global), window_->size());
}

bool ResizeBorder::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::CursorChange:
      // Qt and the page set the window's cursor too, some of it after the pointer's event has
      // passed here: within the zone theirs becomes the one to give back.
      if (watched == window_->windowHandle()) keep_resize_cursor();
      return false;
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // While a button is held the page owns the pointer (a text selection, a drag).
      if (mouse->buttons() == Qt::NoButton) {
        show_cursor(edges_under(mouse->globalPosition().toPoint()));
      }
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      const auto edges = edges_under(mouse->globalPosition().toPoint());
      if (!edges) return false;
      QWindow* native = window_->windowHandle();
      // If the system does not take the resize, the press goes on to the page as an ordinary
      // click.
      if (!native || !native->startSystemResize(edges)) return false;
      show_cursor({});
      // Keeps the press from the page, which would otherwise act on it during the resize.
      return true;
    }
    case QEvent::Leave:
    case QEvent::Hide:
      show_cursor({});
      return false;
    default:
      return false;
  }
}

void ResizeBorder::show_cursor(Qt::Edges edges) {
  QWindow* native = window_->windowHandle();
  if (!native) return;
  // The native window may not exist at first or may be replaced, so the filter is installed
  // whenever a new one turns up.
  if (native != watched_) {
    native->installEventFilter(this);
    watched_ = native;
  }
  // Set before the cursor is given back: with no edges, the CursorChange this causes is ignored by
  // keep_resize_cursor().
  edges_ = edges;
  if (!edges) {
    shown_.reset();
    if (page_cursor_) native->setCursor(*std::exchange(page_cursor_, std::nullopt));
    return;
  }
  keep_resize_cursor();
}

void ResizeBorder::keep_resize_cursor() {
  QWindow* native = window_->windowHandle();
  if (!native || !edges_) return;
  const Qt::CursorShape wanted = resize_cursor_of(edges_);
  const QCursor shown = native->cursor();
  // Also ends the round when the setCursor() below comes back as a CursorChange event.
  if (shown.shape() == wanted) return;
  // Unless it is the resize cursor of the zone before, it is the page's (also one the page set
  // while the pointer was in the zone).
  if (shown.shape() != shown_) page_cursor_ = shown;
  shown_ = wanted;
  native->setCursor(QCursor(wanted));
}

}  // namespace qor::fw::qt
