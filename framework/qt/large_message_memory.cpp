#include "framework/qt/large_message_memory.hpp"

#include <cstdlib>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qor::fw::qt {

std::string tunables_keeping_freed_memory(std::string_view current) {
  std::string tunables(current);
  if (tunables.find("glibc.malloc.mmap_threshold") != std::string::npos ||
      tunables.find("glibc.malloc.trim_threshold") != std::string::npos) {
    return tunables;
  }
  if (!tunables.empty()) tunables += ':';
  tunables += "glibc.malloc.mmap_threshold=" + std::to_string(kMmapThreshold) +
              ":glibc.malloc.trim_threshold=" + std::to_string(kTrimThreshold);
  return tunables;
}

void keep_freed_memory_for_large_messages() {
#ifdef __GLIBC__
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::string_view before = current ? current : "";
  const auto tunables = tunables_keeping_freed_memory(before);
  if (tunables == before) return;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
#endif
}

}  // namespace qor::fw::qt
