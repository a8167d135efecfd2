#include "src/computer/management.hpp"

#include <chrono>

#include "build_settings.hpp"
#include "src/computer/driver_runner.hpp"
#include "src/computer/driver_service.hpp"
#include "src/computer/text_rules.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kInstallLimit = 600s;
constexpr auto kAutostartLimit = 300s;
constexpr auto kStopLimit = 20s;
constexpr std::string_view kNotInstalled = "Cua Driver is not installed";
constexpr std::string_view kUtf8Output = "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8";

bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 &&
         digest.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The location goes into a PowerShell string literal, so it may hold no quote of any kind.
bool is_plain_script_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  constexpr std::string_view kPath = "/driver/install.ps1";
  if (!url.starts_with(kScheme) || !url.ends_with(kPath)) return false;
  const auto rest = url.substr(kScheme.size());
  if (rest.size() == kPath.size()) return false;
  return rest.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:/_") ==
         std::string_view::npos;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string refusal(std::string_view reason) {
  return std::string(kUtf8Output) + "; [Console]::Error.WriteLine('" + std::string(reason) +
         "'); exit 1";
}

asio::awaitable<void> end_all_sessions(ComputerState& state) {
  const auto guard = co_await state.sessions_lock.lock();
  for (auto& [name, session] : state.sessions) kill_session_child(*session);
  state.sessions.clear();
}

}  // namespace

std::string driver_install_command_text(std::string_view script_url,
                                        std::string_view script_sha256) {
  if (!is_sha256_hex(script_sha256)) {
    return refusal(
        "The driver install script was not run: no SHA-256 digest is configured for it.");
  }
  if (!is_plain_script_url(script_url)) {
    return refusal("The driver install script was not run: its location is not an https address.");
  }
  return std::string(kUtf8Output) +
         "; $ErrorActionPreference = 'Stop'"
         "; $env:CUA_DRIVER_RS_VERSION = '" +
         std::string(kPinnedDriverVersion) +
         "'"
         "; [Net.ServicePointManager]::SecurityProtocol = "
         "[Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12"
         "; try { $cuaScript = (New-Object System.Net.WebClient).DownloadData('" +
         std::string(script_url) +
         "') } catch { [Console]::Error.WriteLine('Could not download the driver install script: ' "
         "+ $_.Exception.Message); exit 1 }"
         "; $cuaDigest = [BitConverter]::ToString("
         "[Security.Cryptography.SHA256]::Create().ComputeHash($cuaScript)).Replace('-', '')"
         "; if ($cuaDigest -cne '" +
         upper_case(script_sha256) +
         "') { [Console]::Error.WriteLine('The driver install script was not run: it does not "
         "match its expected SHA-256 digest.'); exit 1 }"
         "; Invoke-Expression ([System.Text.Encoding]::UTF8.GetString($cuaScript)"
         ".TrimStart([char]0xFEFF))";
}

asio::awaitable<fw::CommandOutcome> computer_install() {
  const auto run = co_await run_driver(
      "powershell",
      arg_list(
          "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
          driver_install_command_text(settings::kDriverInstallUrl, settings::kDriverInstallSha256)),
      kInstallLimit);
  if (!run) co_return fw::fail(join_output_lines(run.error()));
  co_return fw::JsonValue(join_output_lines(*run));
}

asio::awaitable<fw::CommandOutcome> computer_grant() {
  const auto driver = find_driver_executable();
  if (!driver) co_return fw::fail(std::string(kNotInstalled));
  (void)co_await ensure_driver_running(*driver);
  if (auto error = co_await start_detached(*driver, arg_list("permissions", "grant"),
                                           fw::StdioMode::Inherit)) {
    co_return fw::fail(std::move(*error));
  }
  co_return nullptr;
}

asio::awaitable<fw::CommandOutcome> computer_restart_driver() {
  const auto driver = find_driver_executable();
  if (!driver) co_return fw::fail(std::string(kNotInstalled));
  (void)co_await ensure_driver_running(*driver);
  co_return nullptr;
}

asio::awaitable<fw::CommandOutcome> computer_allow_admin(std::shared_ptr<ComputerState> state) {
  const auto driver = find_driver_executable();
  if (!driver) co_return fw::fail(std::string(kNotInstalled));
  const auto enabled =
      co_await run_driver(*driver, arg_list("autostart", "enable"), kAutostartLimit);
  if (!enabled) co_return fw::fail(std::string(trim_unicode(enabled.error())));
  co_await end_all_sessions(*state);
  (void)co_await run_driver(*driver, arg_list("stop"), kStopLimit);
  if (!co_await ensure_driver_running(*driver)) {
    co_return fw::fail("Cua Driver's background service did not start again");
  }
  co_return nullptr;
}

asio::awaitable<fw::CommandOutcome> computer_stop(std::shared_ptr<ComputerState> state) {
  co_await end_all_sessions(*state);
  co_return nullptr;
}

}  // namespace qor::computer
