#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw {
namespace {

constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxJoinedPaths = 256;
constexpr std::streamsize kMaxUserDirsBytes = 64 * 1024;

// ---- lexical operations (POSIX paths; nothing touches the file system) ----

std::string normalize(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += path;
  }
  return normalize(joined);
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string dirname(std::string_view path) {
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  const auto parent = without_trailing_slashes(path.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

std::string basename(std::string_view path, std::string_view ext = {}) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && base != ext && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const auto base = basename(path);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

// ---- the user's folders, the XDG way ----

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;  // relative values are to be ignored
  return normalize(value);
}

std::optional<std::string> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return normalize(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> xdg_home(const char* variable, std::string_view fallback) {
  if (auto value = absolute_env(variable)) return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return normalize(*home + "/" + std::string(fallback));
}

// One entry of user-dirs.dirs: XDG_{NAME}_DIR="$HOME/..." or an absolute path.
std::optional<std::string> user_dirs_entry(const std::string& variable) {
  auto config = xdg_home("XDG_CONFIG_HOME", ".config");
  auto home = home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream file(*config + "/user-dirs.dirs", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxUserDirsBytes), '\0');
  file.read(text.data(), kMaxUserDirsBytes);
  text.resize(static_cast<std::size_t>(file.gcount()));
  const std::string prefix = variable + "=\"";
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
    auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value == "$HOME") {
      found = *home;
    } else if (value.starts_with("$HOME/")) {
      found = normalize(*home + std::string(value.substr(5)));
    } else if (value.starts_with('/')) {
      found = normalize(value);
    }
  }
  return found;
}

std::optional<std::string> user_dir(const char* variable, std::string_view fallback) {
  if (auto value = absolute_env(variable)) return value;
  if (auto value = user_dirs_entry(variable)) return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return normalize(*home + "/" + std::string(fallback));
}

using Resolver = std::optional<std::string> (*)(const std::string& identifier);

std::optional<std::string> under(std::optional<std::string> base, const std::string& tail) {
  if (!base) return std::nullopt;
  return normalize(*base + "/" + tail);
}

// Every directory kind a page may ask for, by name.
const std::map<std::string, Resolver, std::less<>>& directory_kinds() {
  static const std::map<std::string, Resolver, std::less<>> kinds{
      {"Home", [](const std::string&) { return home_dir(); }},
      {"Config", [](const std::string&) { return xdg_home("XDG_CONFIG_HOME", ".config"); }},
      {"Data", [](const std::string&) { return xdg_home("XDG_DATA_HOME", ".local/share"); }},
      {"LocalData", [](const std::string&) { return xdg_home("XDG_DATA_HOME", ".local/share"); }},
      {"Cache", [](const std::string&) { return xdg_home("XDG_CACHE_HOME", ".cache"); }},
      {"State", [](const std::string&) { return xdg_home("XDG_STATE_HOME", ".local/state"); }},
      {"Executable", [](const std::string&) { return xdg_home("XDG_BIN_HOME", ".local/bin"); }},
      {"Font",
       [](const std::string&) {
         return under(xdg_home("XDG_DATA_HOME", ".local/share"), "fonts");
       }},
      {"Runtime", [](const std::string&) { return absolute_env("XDG_RUNTIME_DIR"); }},
      {"Temp",
       [](const std::string&) {
         return std::optional<std::string>(absolute_env("TMPDIR").value_or("/tmp"));
       }},
      {"Desktop", [](const std::string&) { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }},
      {"Document", [](const std::string&) { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }},
      {"Download", [](const std::string&) { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }},
      {"Audio", [](const std::string&) { return user_dir("XDG_MUSIC_DIR", "Music"); }},
      {"Picture", [](const std::string&) { return user_dir("XDG_PICTURES_DIR", "Pictures"); }},
      {"Video", [](const std::string&) { return user_dir("XDG_VIDEOS_DIR", "Videos"); }},
      {"Public", [](const std::string&) { return user_dir("XDG_PUBLICSHARE_DIR", "Public"); }},
      {"Template", [](const std::string&) { return user_dir("XDG_TEMPLATES_DIR", "Templates"); }},
      {"AppConfig",
       [](const std::string& id) { return under(xdg_home("XDG_CONFIG_HOME", ".config"), id); }},
      {"AppData",
       [](const std::string& id) { return under(xdg_home("XDG_DATA_HOME", ".local/share"), id); }},
      {"AppLocalData",
       [](const std::string& id) { return under(xdg_home("XDG_DATA_HOME", ".local/share"), id); }},
      {"AppCache",
       [](const std::string& id) { return under(xdg_home("XDG_CACHE_HOME", ".cache"), id); }},
      {"AppLog",
       [](const std::string& id) {
         return under(xdg_home("XDG_STATE_HOME", ".local/state"), id + "/logs");
       }},
  };
  return kinds;
}

// ---- argument decoding ----

Result<std::string> path_text(const CommandCall& call, std::string_view key,
                              const JsonValue& value) {
  if (!value.is_string()) {
    return fail(
        argument_error(call.command, key,
                       std::string("invalid type: expected a string, got ") + value.type_name()));
  }
  auto text = value.get<std::string>();
  if (text.size() > kMaxPathBytes) {
    return fail(argument_error(call.command, key, "a path is at most 4096 bytes"));
  }
  if (text.find('\0') != std::string::npos) {
    return fail(argument_error(call.command, key, "a path holds no NUL character"));
  }
  return text;
}

Result<std::string> path_arg(const CommandCall& call, std::string_view key) {
  auto value = command_arg_json(call, key);
  if (!value) return fail(value.error());
  return path_text(call, key, *value);
}

Result<std::vector<std::string>> paths_arg(const CommandCall& call) {
  auto value = command_arg_json(call, "paths");
  if (!value) return fail(value.error());
  if (!value->is_array()) {
    return fail(argument_error(
        call.command, "paths",
        std::string("invalid type: expected a list of paths, got ") + value->type_name()));
  }
  if (value->size() > kMaxJoinedPaths) {
    return fail(argument_error(call.command, "paths", "at most 256 paths"));
  }
  std::vector<std::string> paths;
  for (const auto& item : *value) {
    auto text = path_text(call, "paths", item);
    if (!text) return fail(text.error());
    paths.push_back(std::move(*text));
  }
  return paths;
}

Result<std::string> resolve_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> used;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->empty()) continue;
    used.insert(used.begin(), *it);
    if (it->starts_with('/')) return join(used);
  }
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (error) return fail("the current folder is unknown: " + error.message());
  used.insert(used.begin(), cwd.string());
  return join(used);
}

Result<std::string> resolve_directory(const CommandCall& call) {
  auto kind = command_arg_string(call, "directory");
  if (!kind) return fail(kind.error());
  auto sub = command_arg_optional_string(call, "path");
  if (!sub) return fail(sub.error());
  if (*kind == "Resource") return fail("the Resource directory is not supported by this build");
  const auto& kinds = directory_kinds();
  const auto found = kinds.find(*kind);
  if (found == kinds.end()) {
    return fail(argument_error(call.command, "directory", "unknown directory " + excerpt(*kind)));
  }
  auto base = found->second(framework_context(call.app).identifier);
  if (!base) return fail("the " + *kind + " directory is not known on this system");
  if (!*sub || (*sub)->empty()) return *base;
  auto relative = path_text(call, "path", **sub);
  if (!relative) return fail(relative.error());
  const auto inside = normalize(*relative);
  // The page names a place inside the directory, never one beside or above it.
  if (relative->starts_with('/') || inside == ".." || inside.starts_with("../")) {
    return fail(argument_error(call.command, "path", "the path must stay inside the directory"));
  }
  return join({*base, inside});
}

void answer_text(const CommandCall& call, const Result<std::string>& text) {
  if (text) return call.resolver.resolve(*text);
  call.resolver.reject(text.error());
}

}  // namespace

PluginDefinition path_group_plugin() {
  return plugin_of("path", [](CommandCall& call) {
    const auto& command = call.command;
    if (command == "resolve_directory") return answer_text(call, resolve_directory(call)), true;
    if (command == "resolve" || command == "join") {
      auto paths = paths_arg(call);
      if (!paths) return call.resolver.reject(paths.error()), true;
      if (command == "join") return call.resolver.resolve(join(*paths)), true;
      return answer_text(call, resolve_paths(*paths)), true;
    }
    if (command == "normalize" || command == "dirname" || command == "extname" ||
        command == "basename" || command == "is_absolute") {
      auto path = path_arg(call, "path");
      if (!path) return call.resolver.reject(path.error()), true;
      if (command == "normalize") return call.resolver.resolve(normalize(*path)), true;
      if (command == "dirname") return call.resolver.resolve(dirname(*path)), true;
      if (command == "extname") return call.resolver.resolve(extname(*path)), true;
      if (command == "is_absolute") return call.resolver.resolve(path->starts_with('/')), true;
      auto ext = command_arg_optional_string(call, "ext");
      if (!ext) return call.resolver.reject(ext.error()), true;
      call.resolver.resolve(basename(*path, ext->value_or("")));
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
