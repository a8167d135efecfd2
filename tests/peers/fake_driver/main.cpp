// Stands in for the Cua Driver ("cua-driver.exe") and, under those names, for "powershell",
// "whoami" and "hostname": tests link this one program onto PATH under each name.
//
// Every run appends {"argv":[...]} as one JSON line to FAKE_DRIVER_LOG (when set).
//
// Short runs are keyed by name: "powershell" POWERSHELL, "whoami" WHOAMI, "hostname" HOSTNAME,
// the driver its arguments upper-cased and joined by "_" without dashes (VERSION, STATUS,
// AUTOSTART_STATUS, AUTOSTART_KICK, AUTOSTART_ENABLE, STOP, SERVE, PERMISSIONS_GRANT). For a key K:
//   FAKE_K_OUT, FAKE_K_ERR   text written to standard output / standard error
//   FAKE_K_SLEEP_MS          sleep this long before exiting (a hang past a caller's limit)
//   FAKE_K_EXIT              exit code (default 0)
// Without FAKE_STATUS_OUT, "status" reports the service in FAKE_DRIVER_SERVICE (a file holding
// "<ready-at epoch ms> <socket path>"): running with "socket: <path>" once ready, else exit 1.
// "autostart kick" (when it exits 0) and "serve" bring the service up after
// FAKE_DRIVER_SERVICE_DELAY_MS unless FAKE_DRIVER_SERVICE_NEVER is set; the socket path is
// FAKE_DRIVER_SOCKET (default "/tmp/fake-cua.sock").
//
// "mcp --socket <path>" speaks JSON-RPC lines. Every line received is logged as {"mcp":line}.
// "initialize" follows FAKE_DRIVER_INIT: "ok" (default), "error" (an error object), "error_text"
// (an error that is a JSON string), "deep_error" (an error nested 50,000 levels), "hang", "exit".
// Other requests follow "fake" in their params (for "tools/call": in params.arguments):
//   absent   reply {"result":{"echo":params,"id":id}}
//   "error"  reply {"error": <"error" member>, plus "result" when "with_result" is given}
//   "reply"  reply the given "reply" object with the request's id set
//   "lines"  write each text of "lines" as it stands, "{id}" replaced by the request id; then
//            exit when "exit_after" is true
//   "bad_utf8"  write a line that is not UTF-8
//   "delay"  reply as "absent" after "ms" milliseconds, on a thread of its own
//   "hang"   no reply;   "exit"  exit at once
//   "deep"   reply with a result nested "depth" (default 50,000) arrays deep
//   "stop_reading"  reply as "absent", then never read standard input again
//   "endless"  write one line that never ends, until the pipe breaks
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
std::mutex out_mutex;

std::string env_or(const std::string& name, const std::string& fallback) {
  const char* value = std::getenv(name.c_str());
  return value ? value : fallback;
}

bool env_set(const std::string& name) {
  return std::getenv(name.c_str()) != nullptr;
}

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void log_json(const json& record) {
  const std::string path = env_or("FAKE_DRIVER_LOG", "");
  if (path.empty()) return;
  std::lock_guard lock(out_mutex);
  std::ofstream(path, std::ios::app) << record.dump() << "\n";
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  write_all(1, line + "\n");
}

void bring_service_up() {
  if (env_set("FAKE_DRIVER_SERVICE_NEVER")) return;
  const std::string path = env_or("FAKE_DRIVER_SERVICE", "");
  if (path.empty()) return;
  const long long ready = epoch_ms() + std::stoll(env_or("FAKE_DRIVER_SERVICE_DELAY_MS", "0"));
  std::ofstream(path) << ready << " " << env_or("FAKE_DRIVER_SOCKET", "/tmp/fake-cua.sock");
}

int default_status() {
  std::ifstream file(env_or("FAKE_DRIVER_SERVICE", ""));
  long long ready = 0;
  std::string socket;
  if (file >> ready >> socket && epoch_ms() >= ready) {
    write_all(1, "Cua Driver is running\nsocket: " + socket + "\n");
    return 0;
  }
  write_all(1, "Cua Driver is not running\n");
  return 1;
}

int short_run(const std::string& key) {
  const std::string prefix = "FAKE_" + key + "_";
  write_all(1, env_or(prefix + "OUT", ""));
  write_all(2, env_or(prefix + "ERR", ""));
  if (env_set(prefix + "SLEEP_MS")) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::stoll(env_or(prefix + "SLEEP_MS", "0"))));
  }
  const int code = std::stoi(env_or(prefix + "EXIT", "0"));
  if (key == "STATUS" && !env_set("FAKE_STATUS_OUT")) return default_status();
  if ((key == "AUTOSTART_KICK" && code == 0) || key == "SERVE") bring_service_up();
  return code;
}

constexpr int kDeepNesting = 50'000;

// A reply line whose `member` is nested `depth` arrays deep.
std::string deep_reply(const json& id, const std::string& member, int depth) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"" + member +
         "\":" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}";
}

json reply_for(const json& id, const json& params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"echo", params}, {"id", id}}}};
}

void answer_request(const json& message) {
  const json id = message["id"];
  const std::string method = message.value("method", "");
  if (method == "initialize") {
    const std::string mode = env_or("FAKE_DRIVER_INIT", "ok");
    if (mode == "hang") return;
    if (mode == "exit") std::_Exit(3);
    if (mode == "error") {
      return send_line(
          json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"message", "no"}, {"code", -1}}}}
              .dump());
    }
    if (mode == "deep_error") return send_line(deep_reply(id, "error", kDeepNesting));
    if (mode == "error_text") {
      return send_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", "nope"}}.dump());
    }
    return send_line(
        json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"protocolVersion", "2025-06-18"}}}}
            .dump());
  }
  const json& params = message.contains("params") ? message["params"] : json();
  const json& control = method == "tools/call" && params.is_object() && params.contains("arguments")
                            ? params["arguments"]
                            : params;
  const std::string fake = control.is_object() ? control.value("fake", "") : "";
  if (fake.empty()) return send_line(reply_for(id, params).dump());
  if (fake == "hang") return;
  if (fake == "exit") std::_Exit(4);
  if (fake == "error") {
    json reply{{"jsonrpc", "2.0"}, {"id", id}, {"error", control["error"]}};
    if (control.contains("with_result")) reply["result"] = control["with_result"];
    return send_line(reply.dump());
  }
  if (fake == "reply") {
    json reply = control["reply"];
    reply["id"] = id;
    return send_line(reply.dump());
  }
  if (fake == "lines") {
    for (const auto& line : control["lines"]) {
      std::string text = line.get<std::string>();
      for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) {
        text.replace(at, 4, id.dump());
      }
      std::lock_guard lock(out_mutex);
      write_all(1, text);
    }
    if (control.value("exit_after", false)) std::_Exit(0);
    return;
  }
  if (fake == "bad_utf8") {
    std::lock_guard lock(out_mutex);
    return write_all(1, "\xFF\xFE\n");
  }
  if (fake == "deep")
    return send_line(deep_reply(id, "result", control.value("depth", kDeepNesting)));
  if (fake == "stop_reading") {
    send_line(reply_for(id, params).dump());
    for (;;) ::pause();
  }
  if (fake == "endless") {
    const std::string chunk(64 * 1024, 'x');
    std::lock_guard lock(out_mutex);
    write_all(1, "{\"id\":" + id.dump() + ",\"result\":\"");
    while (::write(1, chunk.data(), chunk.size()) > 0) {
    }
    std::_Exit(5);
  }
  if (fake == "delay") {
    const auto ms = control.value("ms", 0);
    std::thread([id, params, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      send_line(reply_for(id, params).dump());
    }).detach();
  }
}

int mcp_session() {
  std::string line;
  while (std::getline(std::cin, line)) {
    log_json({{"mcp", line}});
    json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id")) answer_request(message);
  }
  return 0;
}

std::string run_key(const std::string& name, int argc, char** argv) {
  if (name != "cua-driver.exe") {
    std::string key;
    for (const char c : name) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
  }
  std::string key;
  for (int i = 1; i < argc; ++i) {
    if (!key.empty()) key += "_";
    for (const char c : std::string_view(argv[i])) {
      if (c != '-') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  log_json({{"argv", args}, {"pid", ::getpid()}});
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  if (name == "cua-driver.exe" && argc > 1 && std::string_view(argv[1]) == "mcp")
    return mcp_session();
  return short_run(run_key(name, argc, argv));
}
