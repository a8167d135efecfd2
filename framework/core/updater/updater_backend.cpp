/*
 * Hands out the updater's backend: the one that was set, or else the one loaded from the module on
 * first need. A single slot guarded by a mutex holds both.
 */
#include "framework/core/updater/updater_backend.hpp"

#include <mutex>
#include <optional>

#include "framework/core/async/module_loader.hpp"

namespace qor::fw::updater {
namespace {

struct BackendSlot {
  std::mutex mutex;
  const UpdaterBackend* chosen = nullptr;
  // The module is tried once: its path is fixed, so a second try would fail the same way.
  std::optional<Result<const UpdaterBackend*>> loaded;
};

BackendSlot& backend_slot() {
  static BackendSlot slot;
  return slot;
}

Result<const UpdaterBackend*> load_backend_module() {
  auto path = module_path(kUpdaterModule);
  if (!path) return fail("the updater module could not be loaded: " + path.error());
  auto entry = load_module_symbol(*path, kUpdaterBackendSymbol);
  if (!entry) return fail("the updater module could not be loaded: " + entry.error());
  // The cast is unchecked, so the module's function must keep the UpdaterBackendEntry signature.
  const auto* backend = reinterpret_cast<UpdaterBackendEntry*>(*entry)();
  if (!backend) return fail("the updater module could not be loaded: it offers no updater");
  return backend;
}

}  // namespace

Result<const UpdaterBackend*> updater_backend() {
  auto& slot = backend_slot();
  // Held through the load, so callers that arrive together wait for one attempt and share its
  // answer, error included.
  std::lock_guard lock(slot.mutex);
  if (slot.chosen) return slot.chosen;
  if (!slot.loaded) slot.loaded = load_backend_module();
  return *slot.loaded;
}

void set_updater_backend(const UpdaterBackend* backend) {
  auto& slot = backend_slot();
  std::lock_guard lock(slot.mutex);
  // `loaded` is left alone, so going back to the module does not load it again.
  slot.chosen = backend;
}

}  // namespace qor::fw::updater
