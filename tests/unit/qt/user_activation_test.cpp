#include "framework/qt/user_activation.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

namespace qor::fw::qt {
namespace {

// A page's widget with the activation watching its input, as in a web view.
struct WatchedWidget {
  WatchedWidget() : activation(new UserActivation(&widget)) {
    widget.installEventFilter(activation);
    widget.resize(200, 100);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
  }
  QWidget widget;
  UserActivation* activation;
};

class UserActivationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qputenv("QT_QPA_PLATFORM", "offscreen"); }
  int argc_ = 1;
  char name_[32] = "user_activation_test";
  char* argv_[2] = {name_, nullptr};
  QApplication app_{argc_, argv_};
};

TEST_F(UserActivationTest, AGrantLetsThePageTakeTheFocusButIsNoActOfTheUser) {
  WatchedWidget page;
  EXPECT_FALSE(page.activation->recent());
  page.activation->grant();
  EXPECT_TRUE(page.activation->recent());
  // Downloads from a frame of another origin ask for the user's own act, which a click on a
  // notification is not.
  EXPECT_FALSE(page.activation->user_acted());
}

TEST_F(UserActivationTest, OnlyInputFromTheWindowSystemIsAnAct) {
  WatchedWidget page;
  // Posted by the program itself, as a page or a tool could have it posted.
  QMouseEvent posted(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page.widget, &posted);
  EXPECT_FALSE(page.activation->user_acted());
  EXPECT_FALSE(page.activation->recent());

  QTest::mouseClick(&page.widget, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_TRUE(page.activation->user_acted());
  EXPECT_TRUE(page.activation->recent());
}

}  // namespace
}  // namespace qor::fw::qt
