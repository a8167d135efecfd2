/*
 * Checks how a frameless window offers its border for resizing: first the plain mapping from a
 * point to edges and from edges to a cursor, then the event filter that shows this cursor on a
 * live window. The table runs through a parameterised test and needs no QApplication. The filter
 * test builds two windows, sends moves and leaves to their children and reads the result from the
 * native window's cursor. Its steps build on the state the earlier ones left, so their order
 * matters.
 */
#include "framework/qt/resize_border.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <optional>

namespace qor::fw::qt {
namespace {

struct EdgeCase {
  const char* name;
  QPoint point;
  Qt::Edges edges;
  Qt::CursorShape cursor;
};

class ResizeEdges : public ::testing::TestWithParam<EdgeCase> {};

// Pixels run from 0 to 1279 across and from 0 to 819 down, so x = 1280 is already outside.
const QSize kWindow(1280, 820);

TEST_P(ResizeEdges, TheBorderZoneResizesAndTheRestBelongsToThePage) {
  const auto& c = GetParam();
  EXPECT_EQ(resize_edges_at(c.point, kWindow), c.edges) << c.name;
  // Without an edge there is no resize cursor to ask for, so the arrow in the rows with kNone is
  // never compared.
  if (c.edges) {
    EXPECT_EQ(resize_cursor_of(c.edges), c.cursor) << c.name;
  }
}

const Qt::Edges kNone;

// The rows pin the limits: x = 5 is already the page's, while x = 1275 (1280 - 5) still counts as
// the right edge. Along the top, x = 15 belongs to the corner and x = 16 no longer does.
INSTANTIATE_TEST_SUITE_P(
    Points, ResizeEdges,
    ::testing::Values(
        EdgeCase{"inside", {640, 400}, kNone, Qt::ArrowCursor},
        EdgeCase{"just inside the zone", {5, 400}, kNone, Qt::ArrowCursor},
        EdgeCase{"left edge", {0, 400}, Qt::LeftEdge, Qt::SizeHorCursor},
        EdgeCase{"right edge", {1279, 400}, Qt::RightEdge, Qt::SizeHorCursor},
        EdgeCase{"right zone", {1275, 400}, Qt::RightEdge, Qt::SizeHorCursor},
        EdgeCase{"top edge", {640, 0}, Qt::TopEdge, Qt::SizeVerCursor},
        EdgeCase{"bottom edge", {640, 819}, Qt::BottomEdge, Qt::SizeVerCursor},
        EdgeCase{"top-left corner", {0, 0}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
        EdgeCase{"bottom-right corner",
                 {1279, 819},
                 Qt::BottomEdge | Qt::RightEdge,
                 Qt::SizeFDiagCursor},
        EdgeCase{"top-right corner", {1279, 0}, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
        EdgeCase{
            "bottom-left corner", {0, 819}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
        // A corner reaches along each edge, wider than the zone itself.
        EdgeCase{
            "top edge near the left", {15, 2}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
        EdgeCase{"top edge past the corner", {16, 2}, Qt::TopEdge, Qt::SizeVerCursor},
        EdgeCase{"right edge near the bottom",
                 {1278, 805},
                 Qt::RightEdge | Qt::BottomEdge,
                 Qt::SizeFDiagCursor},
        EdgeCase{"outside", {-1, 400}, kNone, Qt::ArrowCursor},
        EdgeCase{"past the right", {1280, 400}, kNone, Qt::ArrowCursor}));

// A frameless window with a child where the pointer's events arrive, as the web view's (which
// tracks the pointer).
struct FramelessWindow {
  explicit FramelessWindow(QPoint at)
      : window(std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint)) {
    window->setGeometry(QRect(at, QSize(400, 300)));
    child = new QWidget(window.get());
    child->setGeometry(0, 0, 400, 300);
    // Qt drops moves with no button pressed before they reach a widget's event filters unless the
    // widget tracks the mouse, and move_pointer_to sends just such moves.
    child->setMouseTracking(true);
    child->installEventFilter(new ResizeBorder(window.get()));
    // Showing creates the native window; until then windowHandle() is null and cursor() would
    // dereference it.
    window->show();
  }
  void move_pointer_to(QPoint local) const {
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(window->mapToGlobal(local)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(child, &move);
  }
  void pointer_leaves() const {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(child, &leave);
  }
  Qt::CursorShape cursor() const { return window->windowHandle()->cursor().shape(); }

  std::unique_ptr<QWidget> window;
  // Owned by the window as its Qt parent, so it is not deleted here.
  QWidget* child;
};

TEST(ResizeBorderCursor, EachWindowShowsItsOwnAndGivesThePagesBack) {
  // Must be set before the QApplication is built, which picks its platform plugin then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "resize_border_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  FramelessWindow first(QPoint(0, 0));
  FramelessWindow second(QPoint(500, 0));
  // The page over the first window's edge shows a text cursor.
  first.window->windowHandle()->setCursor(Qt::IBeamCursor);

  first.move_pointer_to(QPoint(1, 150));
  EXPECT_EQ(first.cursor(), Qt::SizeHorCursor);
  // 298 lies within the last 5 of 300 rows, so this is the bottom edge of the second window; the
  // first keeps its own cursor meanwhile.
  second.move_pointer_to(QPoint(200, 298));
  EXPECT_EQ(second.cursor(), Qt::SizeVerCursor);
  first.pointer_leaves();
  EXPECT_EQ(first.cursor(), Qt::IBeamCursor);
  EXPECT_EQ(second.cursor(), Qt::SizeVerCursor);
  second.move_pointer_to(QPoint(200, 150));
  EXPECT_EQ(second.cursor(), Qt::ArrowCursor);
  // An override cursor would apply to the whole application, so two windows could not show
  // different ones.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Along the border from zone to zone, with Qt or the page setting the window's cursor on the
  // way (as Qt does right after the pointer enters): the zone's cursor stays, and the page's last
  // one comes back inside.
  struct Step {
    const char* name;
    std::optional<QPoint> pointer;           // none: the page sets its cursor
    Qt::CursorShape page = Qt::ArrowCursor;  // the page's cursor, when it sets one
    Qt::CursorShape shown;
  };
  const Step steps[] = {
      {"page shows text", std::nullopt, Qt::IBeamCursor, Qt::IBeamCursor},
      {"left edge", QPoint(1, 150), {}, Qt::SizeHorCursor},
      {"bottom-left corner", QPoint(1, 298), {}, Qt::SizeBDiagCursor},
      {"page sets the arrow there", std::nullopt, Qt::ArrowCursor, Qt::SizeBDiagCursor},
      {"bottom edge", QPoint(200, 298), {}, Qt::SizeVerCursor},
      {"bottom-right corner", QPoint(398, 298), {}, Qt::SizeFDiagCursor},
      {"right edge", QPoint(398, 150), {}, Qt::SizeHorCursor},
      {"top-right corner", QPoint(398, 1), {}, Qt::SizeBDiagCursor},
      {"top edge", QPoint(200, 1), {}, Qt::SizeVerCursor},
      {"top-left corner", QPoint(1, 1), {}, Qt::SizeFDiagCursor},
      {"inside", QPoint(200, 150), {}, Qt::ArrowCursor},
  };
  // The page's arrow, set while the pointer is in the bottom-left corner, stays hidden behind the
  // zone's cursor. It shows at the last step, in place of the text cursor set at the first.
  for (const auto& step : steps) {
    if (step.pointer) {
      first.move_pointer_to(*step.pointer);
    } else {
      first.window->windowHandle()->setCursor(step.page);
    }
    EXPECT_EQ(first.cursor(), step.shown) << step.name;
  }
}

}  // namespace
}  // namespace qor::fw::qt
