// Preloaded into the update installer by a test that kills it part way: the first folder the
// installer makes inside its unpack folder (".qor.new-XXXXXX/...") ends the process with SIGKILL
// before it is made. Only the installer's own folder counts, whatever else makes folders meanwhile.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

namespace {

bool inside_unpack_folder(const char* path) {
  const char* folder = std::strstr(path, "/.qor.new-");
  return folder && std::strchr(folder + 1, '/');
}

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) {
  if (inside_unpack_folder(path)) ::raise(SIGKILL);
  using Mkdir = int (*)(const char*, mode_t);
  static const auto real = reinterpret_cast<Mkdir>(::dlsym(RTLD_NEXT, "mkdir"));
  return real(path, mode);
}
