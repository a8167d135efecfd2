#pragma once

#include "framework/core/updater/updater_backend.hpp"

namespace qor::fw::updater {

// The backend over the implementation linked into the same binary: the updater module's, and the
// unit tests'.
const UpdaterBackend& linked_updater_backend();

}  // namespace qor::fw::updater
