// Preloaded into the update installer by tests that kill it part way, at the moment QOR_KILL_AT
// names: "unpack" kills it at the first folder it makes inside its unpack folder (".qor.tree-...",
// whatever else makes folders meanwhile), before that folder is made; "FUNCTION:N:before" or
// "FUNCTION:N:after" kills it before or right after its Nth call of FUNCTION (symlinkat, renameat
// or renameat2). The kill is SIGKILL: nothing of the installer runs after it.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Moment {
  std::string function;
  int call = 0;
  bool after = false;
};

const Moment& moment() {
  static const Moment parsed = [] {
    Moment m;
    const char* text = std::getenv("QOR_KILL_AT");
    if (!text) return m;
    const std::string at = text;
    const auto first = at.find(':');
    const auto second = at.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      m.function = at;
      return m;
    }
    m.function = at.substr(0, first);
    m.call = std::atoi(at.substr(first + 1, second - first - 1).c_str());
    m.after = at.substr(second + 1) == "after";
    return m;
  }();
  return parsed;
}

// Counts the calls of one function and kills the process at the named one.
template <typename Function, typename... Args>
int counted(const char* name, int& calls, Args... args) {
  const auto& at = moment();
  const auto real = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
  const bool this_call = at.function == name && ++calls == at.call;
  if (this_call && !at.after) ::raise(SIGKILL);
  const int result = real(args...);
  if (this_call) ::raise(SIGKILL);
  return result;
}

bool inside_unpack_folder(const char* path) {
  const char* folder = std::strstr(path, "/.qor.tree-");
  return folder && std::strchr(folder + 1, '/');
}

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) {
  if (moment().function == "unpack" && inside_unpack_folder(path)) ::raise(SIGKILL);
  using Mkdir = int (*)(const char*, mode_t);
  static const auto real = reinterpret_cast<Mkdir>(::dlsym(RTLD_NEXT, "mkdir"));
  return real(path, mode);
}

extern "C" int symlinkat(const char* target, int folder, const char* path) {
  static int calls = 0;
  return counted<int (*)(const char*, int, const char*)>("symlinkat", calls, target, folder, path);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static int calls = 0;
  return counted<int (*)(int, const char*, int, const char*)>("renameat", calls, from_folder, from,
                                                              to_folder, to);
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) {
  static int calls = 0;
  return counted<int (*)(int, const char*, int, const char*, unsigned int)>(
      "renameat2", calls, from_folder, from, to_folder, to, flags);
}
