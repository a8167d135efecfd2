/*
 * Checks how the driver's background service is found and, when it is down, brought up. Status
 * text is first parsed on its own; the fixture tests then run the fake driver and compare the
 * commands it recorded. The expected order is a status check, an autostart kick, serve if the kick
 * fails, and then repeated status checks until a socket appears or the checks run out.
 */
#include "src/computer/driver_service.hpp"

#include <gtest/gtest.h>

#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using testing::run_task;
using Runs = std::vector<std::vector<std::string>>;

// The running text and the socket line may come in either order. The key is case sensitive, its
// value is trimmed, and an empty value is still a value, distinct from none.
TEST(SocketFromStatus, ReadsTheFirstSocketLineOfARunningService) {
  const struct {
    std::string text;
    std::optional<std::string> socket;
  } cases[] = {
      {"Cua Driver is running\nsocket: /run/a.sock\n", "/run/a.sock"},
      {"socket: /run/a.sock\nCua Driver is running\n", "/run/a.sock"},
      {"is running\nsocket: /first\nsocket: /second\n", "/first"},
      {"is running\n  socket:   /run/a.sock  \r\n", "/run/a.sock"},
      {"is running\nsocket:   \n", ""},
      {"is running\nSocket: /run/a.sock\n", std::nullopt},
      {"is running\nno socket here\n", std::nullopt},
      {"stopped\nsocket: /run/a.sock\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_from_status(c.text), c.socket) << c.text;
}

class Service : public testing::DriverFixture {
 protected:
  std::optional<std::string> status() { return run_task(pool_, driver_status(driver())); }
  std::optional<std::string> ensure() { return run_task(pool_, ensure_driver_running(driver())); }
};

// The output is the same in both halves, so only the exit code decides whether it is believed.
TEST_F(Service, AFailedStatusRunGivesNone) {
  env_.set("FAKE_STATUS_OUT", "Cua Driver is running\nsocket: /run/a.sock\n");
  env_.set("FAKE_STATUS_EXIT", "1");
  EXPECT_EQ(status(), std::nullopt);
  env_.set("FAKE_STATUS_EXIT", "0");
  EXPECT_EQ(status(), "/run/a.sock");
}

TEST_F(Service, ARunningServiceIsOnlyAskedOnce) {
  service_up();
  EXPECT_EQ(ensure(), "/run/fake-cua.sock");
  EXPECT_EQ(runs(), (Runs{{"status"}}));
}

TEST_F(Service, AKickedServiceIsWaitedForWithoutServe) {
  env_.set("FAKE_DRIVER_SERVICE_DELAY_MS", "2500");
  EXPECT_EQ(ensure(), "/run/fake-cua.sock");
  const auto made = runs();
  ASSERT_GE(made.size(), 4u);
  EXPECT_EQ(made[0], (std::vector<std::string>{"status"}));
  EXPECT_EQ(made[1], (std::vector<std::string>{"autostart", "kick"}));
  // Between two and four checks may follow the kick; the number is left open because it depends on
  // timing.
  EXPECT_LE(made.size(), 6u);
  for (std::size_t i = 2; i < made.size(); ++i)
    EXPECT_EQ(made[i], (std::vector<std::string>{"status"}));
}

TEST_F(Service, AFailedKickStartsServe) {
  env_.set("FAKE_AUTOSTART_KICK_EXIT", "1");
  EXPECT_EQ(ensure(), "/run/fake-cua.sock");
  const auto made = runs();
  ASSERT_GE(made.size(), 3u);
  EXPECT_EQ(made[1], (std::vector<std::string>{"autostart", "kick"}));
  EXPECT_EQ(made[2], (std::vector<std::string>{"serve"}));
}

TEST_F(Service, AServiceThatNeverComesUpGivesNoneAfterTenChecks) {
  env_.set("FAKE_DRIVER_SERVICE_NEVER", "1");
  env_.set("FAKE_AUTOSTART_KICK_EXIT", "1");
  EXPECT_EQ(ensure(), std::nullopt);
  const auto made = runs();
  // One status, the kick and serve make three runs, and the ten checks after them bring the total
  // to 13, with the last at index 12.
  ASSERT_EQ(made.size(), 13u);
  EXPECT_EQ(made[2], (std::vector<std::string>{"serve"}));
  EXPECT_EQ(made[12], (std::vector<std::string>{"status"}));
}

}  // namespace
}  // namespace qor::computer
