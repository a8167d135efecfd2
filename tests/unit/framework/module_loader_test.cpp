// Feature modules: found beside the program, loaded by absolute path only, clear errors.
#include "framework/core/async/module_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::fw {
namespace {

namespace fs = std::filesystem;

// The path is worked out from the running program: /a/bin/prog leads to
// /a/lib/qor/qor_some_module.so.
TEST(ModuleLoaderTest, AModuleSitsInLibQorBesideTheProgramFolder) {
  const auto path = module_path("qor_some_module");
  ASSERT_TRUE(path) << path.error();
  const auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(*path, exe.parent_path().parent_path() / "lib/qor/qor_some_module.so");
  EXPECT_TRUE(path->is_absolute());
}

TEST(ModuleLoaderTest, LoadsAnExportedEntryOfARealModule) {
  const auto entry = load_module_symbol(LOADABLE_MODULE_PATH, "qor_loadable_answer");
  ASSERT_TRUE(entry) << entry.error();
  // The symbol comes back as a bare address, so the caller has to know its type; a wrong cast
  // would compile as well.
  EXPECT_EQ(reinterpret_cast<int (*)()>(*entry)(), 42);
}

TEST(ModuleLoaderTest, FailuresNameTheirReason) {
  struct Case {
    fs::path module;
    const char* symbol;
    const char* reason;
  };
  // Relative paths are refused with and without a slash, since the system's loader would look for
  // them in the working directory or its search path. /etc/hostname is no shared object, so only
  // its name is expected in the error.
  for (const auto& c : std::vector<Case>{
           {"/nonexistent/qor_missing.so", "x", "qor_missing.so: cannot open shared object file"},
           {"lib/qor/relative.so", "x", "lib/qor/relative.so: not an absolute path"},
           {"relative.so", "x", "relative.so: not an absolute path"},
           {LOADABLE_MODULE_PATH, "qor_loadable_hidden", "undefined symbol: qor_loadable_hidden"},
           {"/etc/hostname", "x", "/etc/hostname"}}) {
    const auto entry = load_module_symbol(c.module, c.symbol);
    ASSERT_FALSE(entry) << c.module;
    EXPECT_NE(entry.error().find(c.reason), std::string::npos) << entry.error();
  }
}

}  // namespace
}  // namespace qor::fw
