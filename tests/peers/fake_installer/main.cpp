// Stands in for "powershell" running the service's install script. What it does is chosen by
// FAKE_INSTALLER_MODE:
//   lines       typical installer output (progress overwrites, colours, a window title, a pairing
//               link, a line on standard error, a last line without a newline); exit code below
//   exit        no output; exit code below
//   sleep       one line, then sleeps until killed (at most two minutes)
//   signal      ends itself with SIGKILL, so it has no exit code
//   flood       FAKE_INSTALLER_LINES lines "line 0000000 xx..." (numbered from 0, seven digits) of
//               FAKE_INSTALLER_WIDTH bytes (newline included) on standard output, or on both
//               outputs at once with FAKE_INSTALLER_STREAMS=both
//   bad_utf8    a line that is not UTF-8 in the middle of standard output, then lines on
//               standard error
//   grandchild  leaves a process behind that holds both pipes, prints a late pairing link after
//               FAKE_INSTALLER_LATE_MS and then touches FAKE_INSTALLER_DONE_FILE
// FAKE_INSTALLER_EXIT is the exit code (default 0), read as a 64-bit number and handed to exit();
// Linux keeps only its low 8 bits. FAKE_INSTALLER_RECORD names a file that receives the arguments
// and the environment as JSON before anything else happens.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

long long env_number(const char* name, long long fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoll(value, nullptr, 10) : fallback;
}

// Writes everything, ignoring a reader that went away (SIGPIPE is ignored below).
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void record_invocation(int argc, char** argv) {
  const std::string path = env_or("FAKE_INSTALLER_RECORD", "");
  if (path.empty()) return;
  nlohmann::json record;
  record["args"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) record["args"].push_back(argv[i]);
  record["env"] = nlohmann::json::object();
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string_view::npos) {
      record["env"][std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
  }
  // Written under another name first, so a reader never sees half of it.
  const std::string partial = path + ".partial";
  std::ofstream(partial) << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::filesystem::rename(partial, path);
}

void typical_output() {
  write_all(STDOUT_FILENO, "Downloading\r 10%\r 55%\r100%\n");
  write_all(STDOUT_FILENO, "\x1b[32mInstalled\x1b[0m qor\n");
  write_all(STDOUT_FILENO, "\x1b]0;QOR setup\x07Pairing...\n");
  write_all(STDERR_FILENO, "warning: \x1b[33mslow network\x1b[0m\r\n");
  write_all(STDOUT_FILENO, "Open https://qorapp.example/link?code=abcd-1234 to pair\n");
  write_all(STDOUT_FILENO, "Again: link?code=zzzz-9999\n");
  write_all(STDOUT_FILENO, " \t  \n");
  write_all(STDOUT_FILENO, "last line without newline");
}

// Lines "line 0000042 xxx...x\n" of `width` bytes, built in place so that writing them costs far
// less than reading them.
void flood_stream(int fd, long long lines, std::size_t width) {
  constexpr std::size_t kDigits = 7;
  constexpr std::size_t kFirstDigit = 5;
  width = std::max<std::size_t>(width, kFirstDigit + kDigits + 2);
  std::string line(width, 'x');
  line.replace(0, kFirstDigit, "line ");
  line.replace(kFirstDigit, kDigits, kDigits, '0');
  line[kFirstDigit + kDigits] = ' ';
  line[width - 1] = '\n';
  const std::size_t per_batch = std::max<std::size_t>(1, 64 * 1024 / width);
  std::string batch;
  batch.reserve(per_batch * width);
  for (long long i = 0; i < lines; ++i) {
    batch += line;
    if (batch.size() >= per_batch * width) {
      write_all(fd, batch);
      batch.clear();
    }
    // Counts up the decimal digits in place.
    for (std::size_t d = kFirstDigit + kDigits; d-- > kFirstDigit;) {
      if (line[d] != '9') {
        ++line[d];
        break;
      }
      line[d] = '0';
    }
  }
  write_all(fd, batch);
}

void flood() {
  const long long lines = env_number("FAKE_INSTALLER_LINES", 100000);
  const auto width = static_cast<std::size_t>(env_number("FAKE_INSTALLER_WIDTH", 80));
  if (env_or("FAKE_INSTALLER_STREAMS", "out") == "both") {
    std::thread err([&] { flood_stream(STDERR_FILENO, lines, width); });
    flood_stream(STDOUT_FILENO, lines, width);
    err.join();
  } else {
    flood_stream(STDOUT_FILENO, lines, width);
  }
}

void bad_utf8() {
  write_all(STDOUT_FILENO, "out before\n\xff\xfe not text\nout after\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  write_all(STDERR_FILENO, "err one\nerr two\n");
}

void leave_grandchild() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(env_number("FAKE_INSTALLER_LATE_MS", 1000)));
    write_all(STDOUT_FILENO, "late link?code=late-0001\n");
    const std::string done = env_or("FAKE_INSTALLER_DONE_FILE", "");
    if (!done.empty()) std::ofstream(done) << "done\n";
    ::_exit(0);
  }
  write_all(STDOUT_FILENO, "parent done\n");
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  record_invocation(argc, argv);
  const std::string mode = env_or("FAKE_INSTALLER_MODE", "lines");
  if (mode == "lines") typical_output();
  if (mode == "sleep") {
    write_all(STDOUT_FILENO, "installer waiting\n");
    std::this_thread::sleep_for(std::chrono::minutes(2));
  }
  if (mode == "flood") flood();
  if (mode == "bad_utf8") bad_utf8();
  if (mode == "grandchild") leave_grandchild();
  if (mode == "signal") ::raise(SIGKILL);
  std::exit(static_cast<int>(env_number("FAKE_INSTALLER_EXIT", 0)));
}
