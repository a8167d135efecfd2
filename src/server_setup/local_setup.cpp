/*
 * Answers what is installed and paired on this computer by looking at the environment and the disk
 * afresh on each call. The pairing ids go from the home folder's file through a size-bounded read
 * and the JSON parser into PairingIds, and local_setup_info turns them into flags and nulls. The
 * installed flag comes from a separate file check, so the two answers do not depend on each other.
 */
#include "src/server_setup/local_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qor::server_setup {
namespace {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// HOME when set (even to nothing), else USERPROFILE.
std::optional<std::filesystem::path> home_folder() {
  if (auto home = env_var("HOME")) return std::filesystem::path(*home);
  if (auto profile = env_var("USERPROFILE")) return std::filesystem::path(*profile);
  return std::nullopt;
}

// The pairing file holds two ids; anything past this is not one and reads as absent.
constexpr std::size_t kMaxPairingFileBytes = 1u << 20;

// The whole content of a regular file of at most `max_bytes`; nothing for anything else (a pipe
// would block the call).
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_CLOEXEC keeps the
  // descriptor out of programs this process executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  // The type is taken from the open descriptor, not the path, so the file checked is the file read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.emplace();
    char chunk[8192];
    ssize_t n;
    // The size is tested before each append, so content can pass the limit by at most one chunk of
    // 8192 bytes.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && content->size() <= max_bytes)
      content->append(chunk, static_cast<std::size_t>(n));
    // A file of exactly max_bytes is kept and one byte more is refused; a read error discards the
    // part already read.
    if (n < 0 || content->size() > max_bytes) content.reset();
  }
  ::close(fd);
  return content;
}

struct PairingIds {
  std::optional<std::string> workspace_id;
  std::optional<std::string> machine_id;
};

// A missing key and a value of another type both read as absent, while an empty string is passed
// on as it is.
std::optional<std::string> string_member(const fw::JsonValue& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

PairingIds read_pairing_file() {
  const auto home = home_folder();
  if (!home) return {};
  const auto text = read_regular_file(*home / ".qor" / "config.json", kMaxPairingFileBytes);
  if (!text) return {};
  const auto parsed = fw::parse_json(*text, kMaxPairingFileBytes);
  if (!parsed || !parsed->is_object()) return {};
  return {string_member(*parsed, "qor_workspace_id"), string_member(*parsed, "qor_machine_id")};
}

bool service_program_installed() {
  const auto local = env_var("LOCALAPPDATA");
  if (!local) return false;
  const auto program = std::filesystem::path(*local) / "QOR" / "bin" / "qor.exe";
  struct stat info {};
  return ::stat(program.c_str(), &info) == 0;
}

// An empty id becomes null like an absent one. The paired flag applies the same test, so it is
// true exactly when workspace_id is not null.
fw::JsonValue id_or_null(const std::optional<std::string>& id) {
  if (!id || id->empty()) return nullptr;
  return *id;
}

}  // namespace

fw::JsonValue local_setup_info() {
  const PairingIds ids = read_pairing_file();
  fw::JsonValue info = fw::JsonValue::object();
  info["installed"] = service_program_installed();
  info["machine_id"] = id_or_null(ids.machine_id);
  info["paired"] = ids.workspace_id.has_value() && !ids.workspace_id->empty();
  info["workspace_id"] = id_or_null(ids.workspace_id);
  return info;
}

}  // namespace qor::server_setup
