#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "framework/core/async/task_pool.hpp"
#include "framework/core/text/json.hpp"
#include "support/test_env.hpp"

namespace qor::computer::testing {

using qor::testing::eventually;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;

// Runs one task on the pool and waits for its value.
template <class T>
T run_task(fw::TaskPool& pool, boost::asio::awaitable<T> task) {
  std::promise<T> answer;
  auto future = answer.get_future();
  boost::asio::co_spawn(pool.executor(), std::move(task),
                        [&answer](std::exception_ptr error, T value) {
                          if (error) {
                            answer.set_exception(error);
                          } else {
                            answer.set_value(std::move(value));
                          }
                        });
  return future.get();
}

// The stand-in driver on PATH as "cua-driver.exe" (the name the locator looks for), and as
// "whoami", "hostname" and "powershell"; its service file and log in a fresh folder.
class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"cua-driver.exe", "whoami", "hostname", "powershell"}) {
      std::filesystem::create_symlink(FAKE_DRIVER_PATH, bin_.path() / name);
    }
    env_.set("PATH", bin_.path().string());
    env_.set("LOCALAPPDATA", std::nullopt);
    env_.set("COMPUTERNAME", std::nullopt);
    env_.set("FAKE_DRIVER_LOG", log_path().string());
    env_.set("FAKE_DRIVER_SERVICE", (work_.path() / "service").string());
    env_.set("FAKE_DRIVER_SOCKET", "/run/fake-cua.sock");
  }

  std::string driver() const { return (bin_.path() / "cua-driver.exe").string(); }
  std::filesystem::path log_path() const { return work_.path() / "driver.log"; }
  // The service reports its socket from the start.
  void service_up() const { work_.write("service", "0 /run/fake-cua.sock"); }

  // The argument lists of the runs so far (without the program name), in order.
  std::vector<std::vector<std::string>> runs(const std::string& program = "cua-driver.exe") const {
    std::vector<std::vector<std::string>> found;
    for (const auto& record : log()) {
      if (!record.contains("argv")) continue;
      auto argv = record["argv"].get<std::vector<std::string>>();
      if (std::filesystem::path(argv[0]).filename() != program) continue;
      found.emplace_back(argv.begin() + 1, argv.end());
    }
    return found;
  }
  // The lines that mcp sessions received, in order.
  std::vector<std::string> mcp_lines() const {
    std::vector<std::string> lines;
    for (const auto& record : log()) {
      if (record.contains("mcp")) lines.push_back(record["mcp"].get<std::string>());
    }
    return lines;
  }
  std::vector<fw::JsonValue> log() const {
    std::vector<fw::JsonValue> records;
    std::ifstream file(log_path());
    for (std::string line; std::getline(file, line);) records.push_back(fw::JsonValue::parse(line));
    return records;
  }

  TempDir bin_;
  TempDir work_;
  ScopedEnv env_;
  fw::TaskPool pool_{4};
};

}  // namespace qor::computer::testing
