/*
 * Locates a feature's shared library relative to the running executable and looks up one symbol in
 * it, turning each failure into an error text.
 */
#include "framework/core/async/module_loader.hpp"

#include <dlfcn.h>

#include <string>
#include <system_error>

namespace qor::fw {

Result<std::filesystem::path> module_path(std::string_view name) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the program's own path is unknown: " + error.message());
  // Two parent steps drop the file name and its folder: for /opt/app/bin/qor, the name "x" gives
  // /opt/app/lib/qor/x.so.
  return exe.parent_path().parent_path() / "lib" / "qor" / (std::string(name) + ".so");
}

Result<void*> load_module_symbol(const std::filesystem::path& module, const char* symbol) {
  // dlopen searches the library path for a name without a slash, so relative paths stop here.
  if (!module.is_absolute()) return fail(module.string() + ": not an absolute path");
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    return fail(reason ? reason : module.string() + ": cannot be loaded");
  }
  ::dlerror();
  // The dlerror call just before discards any older text, so a text read below belongs to this
  // lookup.
  void* address = ::dlsym(handle, symbol);
  if (!address) {
    const char* reason = ::dlerror();
    // The text lives in dlerror's buffer, which dlclose may reuse.
    std::string text = reason ? reason : module.string() + ": no " + symbol;
    ::dlclose(handle);
    return fail(std::move(text));
  }
  return address;
}

}  // namespace qor::fw
