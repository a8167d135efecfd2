#include "framework/qt/notification_callbacks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qor::fw::qt {
namespace {

// Past the bound the notification shown longest ago goes, whatever its id: here the server
// started its ids again at 1 after the first ones, and one early notification was shown again.
TEST(NotificationCallbacks, PastTheBoundTheOldestShownIsForgotten) {
  NotificationCallbacks callbacks;
  std::vector<std::uint32_t> closed;
  const auto track = [&](std::uint32_t id) {
    callbacks.track(id, {}, [&closed](std::uint32_t gone) { closed.push_back(gone); });
  };
  for (std::uint32_t id = 1000; id < 1000 + NotificationCallbacks::kMaxTracked; ++id) track(id);
  track(1000);  // replaced: shown now
  track(1);     // one too many: 1001 is the oldest
  EXPECT_EQ(callbacks.size(), NotificationCallbacks::kMaxTracked);
  EXPECT_FALSE(callbacks.tracks(1001));
  EXPECT_TRUE(callbacks.tracks(1000));
  EXPECT_TRUE(callbacks.tracks(1));
  track(2);
  EXPECT_FALSE(callbacks.tracks(1002));
  EXPECT_TRUE(callbacks.tracks(1));

  // A closed one is forgotten and its place is free again.
  const auto on_closed = callbacks.take_closed(1);
  ASSERT_TRUE(on_closed);
  on_closed(1);
  EXPECT_EQ(closed, std::vector<std::uint32_t>{1});
  EXPECT_FALSE(callbacks.take_closed(1));
  track(3);
  EXPECT_TRUE(callbacks.tracks(1003));
}

TEST(NotificationCallbacks, AnActionReachesItsNotificationOnly) {
  NotificationCallbacks callbacks;
  std::string heard;
  callbacks.track(7,
                  [&](std::uint32_t id, const std::string& action) {
                    heard = std::to_string(id) + ":" + action;
                  },
                  {});
  EXPECT_FALSE(callbacks.action_of(8));
  const auto on_action = callbacks.action_of(7);
  ASSERT_TRUE(on_action);
  on_action(7, "yes");
  EXPECT_EQ(heard, "7:yes");
}

}  // namespace
}  // namespace qor::fw::qt
