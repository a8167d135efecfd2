#include "framework/qt/instance_socket.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor::fw::qt {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts it back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const fs::path& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

std::size_t sockets_named(const fs::path& folder, const std::string& name) {
  std::size_t found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found += entry.path().filename().string().starts_with(name) ? 1 : 0;
  }
  return found;
}

// A runtime folder that is not the user's own is refused, and so is the private fallback the
// toolkit would make in the temporary folder: the socket then goes nowhere, least of all into the
// shared temporary folder itself.
TEST(InstanceSocket, WithoutAPrivateRuntimeFolderItFailsAndListensNowhere) {
  const passwd* nobody = ::getpwnam("nobody");
  const passwd* user = ::getpwuid(::geteuid());
  if (::geteuid() != 0 || !nobody || !user) GTEST_SKIP() << "needs root to give folders away";
  const fs::path base = fs::temp_directory_path() / ("qor-single-" + std::to_string(::getpid()));
  const fs::path runtime = base / "run";
  const fs::path shared = base / "tmp";
  const fs::path fallback = shared / ("runtime-" + std::string(user->pw_name));
  for (const auto& folder : {runtime, fallback}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const std::string name = "com.example.single-" + std::to_string(::getpid());
  {
    ScopedVariable runtime_folder("XDG_RUNTIME_DIR", runtime);
    ScopedVariable temporary_folder("TMPDIR", shared);
    InstanceSocket instance([](InstanceStart) {}, [](std::function<void()>) {});
    const auto first = instance.acquire(name, {});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "there is no private runtime folder for its socket");
  }
  for (const auto& folder : {shared, runtime, fallback}) {
    EXPECT_EQ(sockets_named(folder, name), 0u) << folder;
  }
  fs::remove_all(base);
}

ino_t socket_inode(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
  return status.st_ino;
}

// A connected client socket of this test's own, for messages no start of the program would send.
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  return fd;
}

// Sends `bytes` and reads the answer until the listener closes.
std::string exchange(const fs::path& path, const std::string& bytes) {
  const int fd = connect_to(path);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  std::string answer;
  char buffer[64];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  ::close(fd);
  return answer;
}

// A private runtime folder of its own and the application a start runs in. Starts handed over are
// recorded in the order they are delivered.
class InstanceSocketStart : public ::testing::Test {
 protected:
  static fs::path made_runtime_folder() {
    std::string folder_template = (fs::temp_directory_path() / "qor-instance-XXXXXX").string();
    EXPECT_NE(::mkdtemp(folder_template.data()), nullptr);
    return folder_template;
  }
  ~InstanceSocketStart() override { fs::remove_all(runtime_); }

  // An instance whose deliveries are recorded; jobs for the main thread run when the test drains
  // the event loop.
  std::unique_ptr<InstanceSocket> recording_instance(
      std::chrono::milliseconds bound = InstanceSocket::kAnswerBound) {
    return std::make_unique<InstanceSocket>(
        [this](InstanceStart start) { delivered_.push_back(std::move(start)); },
        [](std::function<void()> job) {
          QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job),
                                    Qt::QueuedConnection);
        },
        bound);
  }

  InstanceRole role_of(InstanceSocket& start, const InstanceStart& what) {
    const auto role = start.acquire(name_, what);
    EXPECT_TRUE(role) << role.error();
    return role.value_or(InstanceRole::first);
  }

  // A second start of its own, as another program would make it.
  InstanceRole second_start(const InstanceStart& what,
                            std::chrono::milliseconds bound = InstanceSocket::kAnswerBound) {
    InstanceSocket start([](InstanceStart) { ADD_FAILURE() << "a second start was delivered to"; },
                         [](std::function<void()>) {}, bound);
    return role_of(start, what);
  }

  fs::path socket_path() const {
    return runtime_ / (name_ + "-" + std::to_string(::getuid()) + ".instance");
  }

  const fs::path runtime_ = made_runtime_folder();
  ScopedVariable runtime_folder_{"XDG_RUNTIME_DIR", runtime_};
  int argc_ = 1;
  char program_[4] = "qor";
  char* argv_[2] = {program_, nullptr};
  QCoreApplication application_{argc_, argv_};
  const std::string name_ = "com.example.instance-" + std::to_string(::getpid());
  std::vector<InstanceStart> delivered_;
};

// The running program answers from a thread of its own: a start is served although the main
// thread runs no event loop (it is busy, or still building the windows). What it carries is held
// until the program can serve it, then delivered in arrival order, activation token included.
TEST_F(InstanceSocketStart, StartsAreAnsweredAtOnceAndDeliveredInOrderOnceThePageCanTakeThem) {
  auto running = recording_instance();
  ASSERT_EQ(role_of(*running, {{"qor"}, ""}), InstanceRole::first);
  const InstanceStart first{{"qor", "qor://channel/a"}, "token-1"};
  const InstanceStart second{{"qor", "qor://channel/b"}, ""};
  EXPECT_EQ(second_start(first), InstanceRole::handed_over);
  EXPECT_EQ(second_start(second), InstanceRole::handed_over);
  QCoreApplication::processEvents();
  EXPECT_TRUE(delivered_.empty());

  running->start_delivering();
  EXPECT_EQ(delivered_, (std::vector<InstanceStart>{first, second}));
  const InstanceStart third{{"qor"}, ""};
  EXPECT_EQ(second_start(third), InstanceRole::handed_over);
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered_, (std::vector<InstanceStart>{first, second, third}));
}

// A socket left behind by a program that crashed holds no lock: the next start removes it and runs.
TEST_F(InstanceSocketStart, ASocketNobodyHoldsTheLockForIsReplaced) {
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path().c_str());
  ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(left);
  ASSERT_NE(socket_inode(socket_path()), 0u);

  auto start = recording_instance();
  EXPECT_EQ(role_of(*start, {{"qor"}, ""}), InstanceRole::first);
  EXPECT_EQ(exchange(socket_path(), encode_instance_start({{"qor"}, ""})), "served\n");
}

// While the running program ends it no longer listens but still holds the lock: a start then
// waits, and runs as the program only once the ending one has let the lock go.
TEST_F(InstanceSocketStart, AStartDuringTheEndWaitsAndThenRunsAsTheProgram) {
  auto ending = recording_instance();
  ASSERT_EQ(role_of(*ending, {{"qor"}, ""}), InstanceRole::first);
  ending->release();
  EXPECT_EQ(socket_inode(socket_path()), 0u);

  std::atomic<bool> ended = false;
  std::promise<std::pair<InstanceRole, bool>> outcome;
  std::thread later([&] {
    InstanceSocket start([](InstanceStart) {}, [](std::function<void()>) {});
    const auto role = start.acquire(name_, {{"qor", "qor://channel/abc"}, ""});
    outcome.set_value({role.value_or(InstanceRole::turned_away), ended.load()});
  });
  auto result = outcome.get_future();
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the start did not wait for the ending program";
  ended = true;
  ending.reset();
  const auto [role, after_the_end] = result.get();
  later.join();
  EXPECT_EQ(role, InstanceRole::first);
  EXPECT_TRUE(after_the_end);
}

// A listener that holds the lock and never serves a start (it never answers, or closes every
// connection unanswered) never makes the start run beside it: past the bound it says so.
TEST_F(InstanceSocketStart, AProgramThatDoesNotAnswerIsNeverJoinedByASecond) {
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes unanswered" : "never answers");
    auto running = recording_instance();
    ASSERT_EQ(role_of(*running, {{"qor"}, ""}), InstanceRole::first);
    running->release();
    // The lock stays with `running`; a raw listener takes its place on the socket.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::thread closer([&] {
      for (int connection; closes && (connection = ::accept(listener, nullptr, nullptr)) >= 0;) {
        ::close(connection);
      }
    });
    EXPECT_EQ(second_start({{"qor"}, ""}, std::chrono::milliseconds(500)),
              InstanceRole::not_responding);
    ::shutdown(listener, SHUT_RDWR);
    closer.join();
    ::close(listener);
    ::unlink(socket_path().c_str());
  }
}

// What is not a start is refused with an answer and never delivered: the message must be one JSON
// value and its line end, nothing after it.
TEST_F(InstanceSocketStart, AMessageThatIsNotAStartIsRefused) {
  using namespace std::string_literals;
  auto running = recording_instance();
  ASSERT_EQ(role_of(*running, {{"qor"}, ""}), InstanceRole::first);
  running->start_delivering();
  const std::string refused[] = {
      "[\"qor://a\"]\0{\"x\":1}\n"s,
      "[\"qor://a\"]x\n",
      "[\"qor://a\"]\n[\"qor://b\"]\n",
      "[1]\n",
      "{\"args\":[\"qor\"]}\n",
      "{\"args\":[\"qor\"],\"activation_token\":\"t\",\"more\":1}\n",
      "\"qor\"\n",
  };
  for (const auto& message : refused) {
    EXPECT_EQ(exchange(socket_path(), message), "refused\n") << message.size();
  }
  EXPECT_EQ(exchange(socket_path(), encode_instance_start({{"qor"}, "t"})), "served\n");
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered_, (std::vector<InstanceStart>{{{"qor"}, "t"}}));
}

// A start of an earlier version sends its list without a line end and closes; it is served.
TEST_F(InstanceSocketStart, AStartOfAnEarlierVersionIsServed) {
  auto running = recording_instance();
  ASSERT_EQ(role_of(*running, {{"qor"}, ""}), InstanceRole::first);
  running->start_delivering();
  const int fd = connect_to(socket_path());
  const std::string old_message = R"(["qor","qor://channel/abc"])";
  ASSERT_EQ(::send(fd, old_message.data(), old_message.size(), MSG_NOSIGNAL),
            ssize_t(old_message.size()));
  ::shutdown(fd, SHUT_WR);
  char byte;
  EXPECT_EQ(::read(fd, &byte, 1), 0);
  ::close(fd);
  while (delivered_.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(delivered_, (std::vector<InstanceStart>{{{"qor", "qor://channel/abc"}, ""}}));
}

// What the starts waiting for the program may hold is bounded by their bytes: past it a start is
// refused, and once the program has served what waited, starts are taken again.
TEST_F(InstanceSocketStart, StartsWaitingForTheProgramHoldABoundedNumberOfBytes) {
  auto running = recording_instance();
  ASSERT_EQ(role_of(*running, {{"qor"}, ""}), InstanceRole::first);
  const InstanceStart large{{"qor", std::string(1'000'000, 'a')}, ""};
  const std::size_t fitting = InstanceSocket::kMaxPendingStartBytes / 1'000'003;
  for (std::size_t i = 0; i < fitting; ++i) {
    ASSERT_EQ(second_start(large), InstanceRole::handed_over) << i;
  }
  EXPECT_EQ(second_start(large), InstanceRole::turned_away);
  running->start_delivering();
  EXPECT_EQ(delivered_.size(), fitting);
  EXPECT_EQ(second_start(large), InstanceRole::handed_over);
}

// Arguments longer than a running program takes are never sent: the start is turned away at once.
TEST_F(InstanceSocketStart, ArgumentsTooLongToHandOverTurnTheStartAway) {
  auto running = recording_instance();
  ASSERT_EQ(role_of(*running, {{"qor"}, ""}), InstanceRole::first);
  EXPECT_EQ(second_start({{"qor", std::string(kMaxInstanceMessageBytes, 'a')}, ""}),
            InstanceRole::turned_away);
  running->start_delivering();
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace qor::fw::qt
