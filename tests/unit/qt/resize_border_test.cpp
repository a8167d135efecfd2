#include "framework/qt/resize_border.hpp"

#include <gtest/gtest.h>

namespace qor::fw::qt {
namespace {

struct EdgeCase {
  const char* name;
  QPoint point;
  Qt::Edges edges;
  Qt::CursorShape cursor;
};

class ResizeEdges : public ::testing::TestWithParam<EdgeCase> {};

const QSize kWindow(1280, 820);

TEST_P(ResizeEdges, TheBorderZoneResizesAndTheRestBelongsToThePage) {
  const auto& c = GetParam();
  EXPECT_EQ(resize_edges_at(c.point, kWindow), c.edges) << c.name;
  if (c.edges) {
    EXPECT_EQ(resize_cursor_of(c.edges), c.cursor) << c.name;
  }
}

const Qt::Edges kNone;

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

}  // namespace
}  // namespace qor::fw::qt
