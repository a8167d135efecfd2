#include "framework/qt/instance_socket.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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
    InstanceSocket instance([](std::vector<std::string>) {}, nullptr);
    const auto first = instance.acquire(name, {});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "there is no private runtime folder for its socket");
  }
  for (const auto& folder : {shared, runtime, fallback}) {
    EXPECT_EQ(sockets_named(folder, name), 0u) << folder;
  }
  fs::remove_all(base);
}

ino_t only_socket_in(const fs::path& folder) {
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  struct stat status {};
  const auto entry = *fs::directory_iterator(folder);
  EXPECT_EQ(::stat(entry.path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  return status.st_ino;
}

// A private runtime folder of its own and the application a start runs in.
class InstanceSocketStart : public ::testing::Test {
 protected:
  static fs::path made_runtime_folder() {
    std::string folder_template = (fs::temp_directory_path() / "qor-instance-XXXXXX").string();
    EXPECT_NE(::mkdtemp(folder_template.data()), nullptr);
    return folder_template;
  }
  ~InstanceSocketStart() override { fs::remove_all(runtime_); }

  // A start with `args` is turned away, and the running instance keeps its socket.
  void expect_turned_away(const std::vector<std::string>& args) {
    const ino_t running_socket = only_socket_in(runtime_);
    InstanceSocket start([](std::vector<std::string>) {}, nullptr);
    const auto role = start.acquire(name_, args);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::turned_away);
    EXPECT_EQ(only_socket_in(runtime_), running_socket);
  }

  // The socket a listening instance under `name_` makes.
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
};

// A running instance that never answers (its main thread hangs, here it never runs its event
// loop) does not swallow a start: within the bound the start takes the name over and runs itself.
TEST_F(InstanceSocketStart, AStartThatGetsNoAnswerTakesTheNameOverAndRuns) {
  InstanceSocket stale([](std::vector<std::string>) { ADD_FAILURE() << "the stale one answered"; },
                       nullptr);
  ASSERT_EQ(stale.acquire(name_, {}).value_or(InstanceRole::turned_away), InstanceRole::first);
  const ino_t stale_socket = only_socket_in(runtime_);

  InstanceSocket start([](std::vector<std::string>) {}, nullptr);
  const auto first = start.acquire(name_, {"qor", "qor://channel/abc"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, InstanceRole::first);
  EXPECT_NE(only_socket_in(runtime_), stale_socket);
  start.release();
}

// A listener that takes connections and closes them unanswered, as an instance does with a
// message it refuses.
class RefusingListener {
 public:
  explicit RefusingListener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    refuser_ = std::thread([this] {
      for (int connection; (connection = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        ::close(connection);
      }
    });
  }
  ~RefusingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    refuser_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::thread refuser_;
};

// A start never takes the name from an instance that reads: one that refuses the arguments turns
// the start away, and the running instance keeps its socket.
TEST_F(InstanceSocketStart, AStartTheRunningInstanceRefusesIsTurnedAway) {
  RefusingListener running(socket_path());
  expect_turned_away({"qor", "qor://channel/abc"});
}

// Arguments longer than a running instance takes are never sent: the start is turned away at once,
// even by an instance that would not answer in time (this one runs no event loop).
TEST_F(InstanceSocketStart, ArgumentsTooLongToHandOverTurnTheStartAway) {
  InstanceSocket running([](std::vector<std::string>) { ADD_FAILURE() << "it answered"; }, nullptr);
  ASSERT_EQ(running.acquire(name_, {}).value_or(InstanceRole::turned_away), InstanceRole::first);
  expect_turned_away({"qor", std::string(std::size_t{1} << 20, 'a')});
  running.release();
}

}  // namespace
}  // namespace qor::fw::qt
