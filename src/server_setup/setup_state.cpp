/*
 * Kills an installer still held at destruction, when no other owner can need child_lock, and
 * copies the status under status_lock.
 */
#include "src/server_setup/setup_state.hpp"

namespace qor::server_setup {

SetupState::~SetupState() {
  if (child) (void)child->kill();
}

SetupStatus copy_status(SetupState& state) {
  std::lock_guard lock(state.status_lock);
  return state.status;
}

}  // namespace qor::server_setup
