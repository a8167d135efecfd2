/*
 * Carries out the operations the platform sends to a window. apply() picks the handler for the
 * operation, and most handlers come down to a few QWidget calls. Changes of window flags and of
 * window manager hints hide a visible window, so both paths end in show_again(), which puts it
 * back with the focus where it was. The hints, the size limits and the resizable setting are kept
 * in fields, so that a change to one can be combined with the last values of the others.
 */
#include "framework/qt/app_window.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <variant>

#include "framework/qt/app_scheme.hpp"

namespace qor::fw::qt {
namespace {

// Merges the lambdas given to std::visit into one callable. None of the lambdas in apply() is
// generic, so an operation added to WindowOp without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A corner is the union of the two edges that meet there, which is the form startSystemResize()
// takes.
Qt::Edges edges_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East:
      return Qt::RightEdge;
    case ResizeDirection::North:
      return Qt::TopEdge;
    case ResizeDirection::NorthEast:
      return Qt::TopEdge | Qt::RightEdge;
    case ResizeDirection::NorthWest:
      return Qt::TopEdge | Qt::LeftEdge;
    case ResizeDirection::South:
      return Qt::BottomEdge;
    case ResizeDirection::SouthEast:
      return Qt::BottomEdge | Qt::RightEdge;
    case ResizeDirection::SouthWest:
      return Qt::BottomEdge | Qt::LeftEdge;
    case ResizeDirection::West:
      return Qt::LeftEdge;
  }
  // Reached only by a value outside the listed directions.
  return Qt::RightEdge;
}

}  // namespace

void AppWindow::set_window_flag(Qt::WindowType flag, bool on) {
  // Once the native window exists, asking for the value a flag already has ends here, so the
  // window does not vanish and return for nothing.
  if (testAttribute(Qt::WA_WState_Created) && windowFlags().testFlag(flag) == on) return;
  // Both are read before the flag changes, because a hidden window is neither visible nor active.
  const bool was_visible = isVisible();
  const bool was_active = isActiveWindow();
  setWindowFlag(flag, on);
  // Changing a window's flags hides it.
  if (was_visible) show_again(was_active);
}

void AppWindow::show_again(bool was_active) {
  // A window the user was not in comes back without the focus: the change was not theirs.
  const bool without_focus = testAttribute(Qt::WA_ShowWithoutActivating);
  // The attribute is forced on for this one show and then put back, so that later shows keep the
  // window's own setting.
  if (!was_active) setAttribute(Qt::WA_ShowWithoutActivating, true);
  show_window();
  setAttribute(Qt::WA_ShowWithoutActivating, without_focus);
}

Result<void> AppWindow::apply(const WindowOp& op) {
  // Starts as success. Only the two drag operations capture it and can turn it into a failure.
  Result<void> result;
  std::visit(
      Overloaded{
          [this](const window_op::Show&) { show_window(); },
          [this](const window_op::Hide&) {
            // Marks the window as hidden on purpose, which RequestUserAttention below tells apart
            // from a window still waiting to be shown.
            want_visible_ = false;
            hide();
          },
          [this](const window_op::Minimize&) {
            // showMinimized() would also make a hidden window visible, so a hidden one only has
            // the state recorded for its next show.
            if (isVisible()) {
              showMinimized();
            } else {
              setWindowState(windowState() | Qt::WindowMinimized);
            }
          },
          [this](const window_op::Unminimize&) {
            // Clears this one bit, so a window that was maximized or full screen before it was
            // minimized goes back to that.
            setWindowState(windowState() & ~Qt::WindowMinimized);
          },
          [this](const window_op::SetFocus&) {
            // Nothing to do for the active window; asking the window manager again could take the
            // focus back from an application the user has just turned to, before we hear of it.
            if (!isVisible() || isActiveWindow()) return;
            raise();
            activateWindow();
          },
          [this](const window_op::Close&) { close(); },
          [this](const window_op::Navigate& target) { navigate(resolve_window_url(target.url)); },
          [this](const window_op::SetPosition& position) {
            // Places the corner of the frame, whereas resize() below sets the size inside the
            // frame.
            move(static_cast<int>(position.position.x), static_cast<int>(position.position.y));
          },
          [this](const window_op::SetSize& size) {
            resize(static_cast<int>(size.size.width), static_cast<int>(size.size.height));
          },
          [this](const window_op::SetAlwaysOnTop& on_top) {
            set_window_flag(Qt::WindowStaysOnTopHint, on_top.on);
          },
          [this](const window_op::SetDecorations& decorations) {
            // The Qt flag means the opposite of the operation: decorations on is frameless off.
            set_window_flag(Qt::FramelessWindowHint, !decorations.on);
          },
          [this](const window_op::SetTitle& title) {
            setWindowTitle(QString::fromStdString(title.title));
          },
          [this, &result](const window_op::StartDragging&) {
            // No edges means a move, not a resize.
            result = start_system_move_resize({});
          },
          [this, &result](const window_op::StartResizeDragging& dragging) {
            result = start_system_move_resize(edges_of(dragging.direction));
          },
          [this](const window_op::Maximize&) { set_maximized(true); },
          [this](const window_op::Unmaximize&) { set_maximized(false); },
          [this](const window_op::ToggleMaximize&) {
            set_maximized(!windowState().testFlag(Qt::WindowMaximized));
          },
          [this](const window_op::SetFullscreen& fullscreen) {
            // The other state bits stay, so a maximized window is maximized again after full
            // screen.
            setWindowState(fullscreen.on ? (windowState() | Qt::WindowFullScreen)
                                         : (windowState() & ~Qt::WindowFullScreen));
          },
          [this](const window_op::SetResizable& resizable) {
            resizable_ = resizable.on;
            apply_size_limits();
          },
          [this](const window_op::SetMinSize& limit) {
            // Without a size the field becomes an invalid QSize (-1 by -1), which differs from a
            // limit of 0 by 0.
            min_size_ = limit.size ? QSize(static_cast<int>(limit.size->width),
                                           static_cast<int>(limit.size->height))
                                   : QSize();
            apply_size_limits();
          },
          [this](const window_op::SetMaxSize& limit) {
            max_size_ = limit.size ? QSize(static_cast<int>(limit.size->width),
                                           static_cast<int>(limit.size->height))
                                   : QSize();
            apply_size_limits();
          },
          [this](const window_op::Center&) {
            const QScreen* on = screen();
            if (!on) return;
            // Centres the frame, title bar included, in the area that panels leave free. In an
            // area of 1920 by 1040 at the origin, an 800 by 600 frame goes to (560, 220).
            QRect frame = frameGeometry();
            frame.moveCenter(on->availableGeometry().center());
            move(frame.topLeft());
          },
          [this](const window_op::Destroy&) {
            // Must be set before close(), which delivers the close event before it returns.
            destroying_ = true;
            close();
          },
          [this](const window_op::SetSkipTaskbar& skip) {
            // set_hints() replaces both hints, so the one not being changed is carried over from
            // hints_.
            set_hints(WindowManagerHints{skip.on, hints_.sticky});
          },
          [this](const window_op::SetVisibleOnAllWorkspaces& all) {
            set_hints(WindowManagerHints{hints_.skip_taskbar, all.on});
          },
          [this](const window_op::SetAlwaysOnBottom& bottom) {
            set_window_flag(Qt::WindowStaysOnBottomHint, bottom.on);
          },
          [this](const window_op::SetEnabled& enabled) { setEnabled(enabled.on); },
          [this](const window_op::SetFocusable& focusable) {
            set_window_flag(Qt::WindowDoesNotAcceptFocus, !focusable.on);
          },
          [this](const window_op::SetIgnoreCursorEvents& ignore) {
            set_window_flag(Qt::WindowTransparentForInput, ignore.on);
          },
          [this](const window_op::SetCursorPosition& at) {
            // The position is relative to the window's content, while QCursor works in global
            // coordinates.
            QCursor::setPos(mapToGlobal(
                QPoint(static_cast<int>(at.position.x), static_cast<int>(at.position.y))));
          },
          [this](const window_op::RequestUserAttention& attention) {
            // A window has nothing on the screen to mark until it is shown.
            if (!isVisible() && want_visible_) {
              // Turning attention off here withdraws a request that is still waiting.
              alert_when_shown_ = attention.on;
            } else if (attention.on) {
              QApplication::alert(this);
            }
          },
          [this](const window_op::SetZoom& zoom) { view_->setZoomFactor(zoom.factor); },
      },
      op);
  return result;
}

// Hands the drag to the window manager, as a resize when edges are given and as a move otherwise.
// Each failure comes back as a message for the caller of apply().
Result<void> AppWindow::start_system_move_resize(std::optional<Qt::Edges> edges) {
  // The handle is null until the native window has been created.
  QWindow* native = windowHandle();
  if (!native || !isVisible()) return fail("the window is not shown");
  // Without a held button the window manager would move the window with the pointer until the
  // user presses Escape.
  if (QGuiApplication::mouseButtons() == Qt::NoButton) {
    return fail("the window is moved or resized only while a mouse button is held");
  }
  const bool started = edges ? native->startSystemResize(*edges) : native->startSystemMove();
  if (!started) return fail("the window manager does not move or resize windows on request");
  return {};
}

void AppWindow::set_maximized(bool on) {
  // Minimized and full screen are dropped in both directions, so a minimized window comes back
  // when it is maximized. From minimized and maximized together, on leaves maximized alone and off
  // leaves a normal window.
  auto state = windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen);
  setWindowState(on ? (state | Qt::WindowMaximized) : (state & ~Qt::WindowMaximized));
}

void AppWindow::set_hints(WindowManagerHints hints) {
  // Stored even while the window is hidden; in that case nothing needs to be mapped again.
  hints_ = hints;
  // The window manager reads these states when the window is mapped.
  if (isVisible()) {
    // Read before hide(), which takes the focus away. Unlike the Hide operation, this path does
    // not clear want_visible_ itself.
    const bool was_active = isActiveWindow();
    hide();
    show_again(was_active);
  }
}

}  // namespace qor::fw::qt
