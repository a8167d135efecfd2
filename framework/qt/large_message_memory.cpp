/*
 * Sets glibc's malloc thresholds for this process and, through the environment, for its children,
 * and trims the heap on request. A single timer, owned by the application object and found by its
 * name, serves all delayed trims.
 */
#include "framework/qt/large_message_memory.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <string>

#include "framework/qt/main_thread.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qor::fw::qt {
namespace {

constexpr std::chrono::milliseconds kFirstGiveBack = std::chrono::seconds(2);
constexpr std::chrono::milliseconds kSecondGiveBack = std::chrono::seconds(15);
constexpr const char* kGiveBackTimer = "qor-give-back-freed-memory";

QTimer* give_back_timer() {
  auto* app = QCoreApplication::instance();
  if (auto* timer = app->findChild<QTimer*>(kGiveBackTimer, Qt::FindDirectChildrenOnly)) {
    return timer;
  }
  auto* timer = new QTimer(app);
  timer->setObjectName(kGiveBackTimer);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    give_back_freed_memory();
    // The interval tells which round just ended: after 2 s it starts the 15 s one, and after that
    // nothing matches and the timer rests.
    if (timer->intervalAsDuration() == kFirstGiveBack) timer->start(kSecondGiveBack);
  });
  return timer;
}

}  // namespace

std::string tunables_keeping_freed_memory(std::string_view current) {
  std::string tunables(current);
  // Either name is enough to leave both settings alone.
  if (tunables.find("glibc.malloc.mmap_threshold") != std::string::npos ||
      tunables.find("glibc.malloc.trim_threshold") != std::string::npos) {
    return tunables;
  }
  // Tunables are separated by colons: `a=1` becomes
  // `a=1:glibc.malloc.mmap_threshold=16777216:...`, and an empty text gets no leading colon.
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
  // Also ends a second call, which finds the settings the first one put in the environment.
  if (tunables == before) return;
  // glibc reads GLIBC_TUNABLES only at program start, so this process needs mallopt and setenv
  // serves its children.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
#endif
}

void give_back_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void give_back_freed_memory_soon() {
  assert_main_thread();
  give_back_timer()->start(kFirstGiveBack);
}

}  // namespace qor::fw::qt
