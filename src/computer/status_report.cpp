/*
 * Builds the status answer by running short queries one after another and filling a JSON object.
 * Each field that depends on the driver starts with a default, so a missing driver or a failed
 * query leaves a usable answer instead of an error.
 */
#include "src/computer/status_report.hpp"

#include <chrono>

#include "framework/core/text/white_space.hpp"
#include "src/computer/allow_list.hpp"
#include "src/computer/driver_runner.hpp"
#include "src/computer/management.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;

// Applies to each query on its own; the three driver and group queries can together take about 30
// s.
constexpr auto kQueryLimit = 10s;
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

std::string version_text(std::string_view output) {
  std::string version(fw::trim_white_space(output));
  constexpr std::string_view kPrefix = "cua-driver ";
  // Removes each occurrence, not just a leading one: "cua-driver 0.30.4" becomes "0.30.4".
  for (auto at = version.find(kPrefix); at != std::string::npos; at = version.find(kPrefix, at)) {
    version.erase(at, kPrefix.size());
  }
  return version;
}

}  // namespace

boost::asio::awaitable<fw::JsonValue> computer_status(fw::ApplicationHandle app) {
  const auto driver = find_driver_executable();
  fw::JsonValue answer = fw::JsonValue::object();
  answer["installed"] = driver.has_value();
  answer["version"] = "";
  answer["permissions"] = nullptr;
  answer["elevation"] = nullptr;
  if (driver) {
    if (const auto version = co_await run_driver(*driver, arg_list("--version"), kQueryLimit)) {
      answer["version"] = version_text(*version);
    }
    const auto autostart =
        co_await run_driver(*driver, arg_list("autostart", "status"), kQueryLimit);
    // Tests the start of the text, so "not registered" does not count.
    const bool registered =
        autostart && fw::trim_white_space_start(*autostart).starts_with("registered");
    const auto groups = co_await run_driver("whoami", arg_list("/groups"), kQueryLimit);
    // Looks for the group's SID because, unlike its name, it is the same in every display language
    // of Windows.
    const bool admin = groups && groups->find(kAdministratorsSid) != std::string::npos;
    answer["elevation"] = {{"possible", admin}, {"ready", registered && admin}};
    answer["permissions"] = {{"accessibility", true}, {"screen_recording", true}};
  }
  answer["available"] = true;
  answer["device_name"] = co_await host_name();
  answer["allowed_workspaces"] = read_allowed_workspaces(app);
  answer["pinned"] = std::string(kPinnedDriverVersion);
  answer["platform"] = "windows";
  co_return answer;
}

}  // namespace qor::computer
