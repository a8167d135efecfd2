// The updater module's entry: the program loads it on the first update command.
#include <type_traits>

#include "framework/core/updater/linked_backend.hpp"

extern "C" __attribute__((visibility("default"))) const qor::fw::updater::UpdaterBackend*
qor_updater_backend() {
  return &qor::fw::updater::linked_updater_backend();
}

static_assert(std::is_same_v<decltype(qor_updater_backend), qor::fw::updater::UpdaterBackendEntry>);
