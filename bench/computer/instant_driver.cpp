// A driver that answers at once, for the tool-call benchmark. As "cua-driver.exe":
//   status                reports a running service with a socket
//   mcp --socket <path>   answers every request line with a small result carrying its id
//   echo                  writes every byte back as it comes (the raw pipe baseline)
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(1, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The digits after "id": in a request line; empty for a notification.
std::string_view request_id(std::string_view line) {
  const auto at = line.find("\"id\":");
  if (at == std::string_view::npos) return {};
  const auto digits = line.substr(at + 5);
  return digits.substr(0, digits.find_first_not_of("0123456789"));
}

int answer_requests() {
  std::string pending;
  std::string replies;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) return 0;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    replies.clear();
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      const auto id = request_id(std::string_view(pending).substr(start, end - start));
      if (!id.empty()) {
        replies += "{\"id\":";
        replies += id;
        replies +=
            ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"ok\",\"type\":\"text\"}]}}"
            "\n";
      }
      start = end + 1;
    }
    pending.erase(0, start);
    if (!write_all(replies)) return 0;
  }
}

int echo() {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0 || !write_all(std::string_view(chunk, static_cast<std::size_t>(n)))) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "status")
    return write_all("Cua Driver is running\nsocket: /tmp/bench.sock\n") ? 0 : 1;
  if (command == "mcp") return answer_requests();
  if (command == "echo") return echo();
  return 1;
}
