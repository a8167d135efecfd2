#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/core/async/child_process.hpp"
#include "src/server_setup/setup_status.hpp"

namespace qor::server_setup {

// The feature's managed state, shared by every task of a run: two independent locks, never held
// together and never across a wait, a timer or the start of a process. The shell manages it as
// app.manage_shared_state(std::make_shared<SetupState>()).
struct SetupState {
  std::mutex status_lock;
  SetupStatus status;     // guarded by status_lock
  std::uint64_t run = 0;  // guarded by status_lock: the latest run's number, so that readers of
                          // an earlier run (pipes held open by its leftovers) add nothing to it

  std::mutex child_lock;
  std::unique_ptr<fw::ChildProcess> child;  // guarded by child_lock: the running installer
  std::uint64_t cancels = 0;                // guarded by child_lock: setup_cancel calls so far

  SetupState() = default;
  SetupState(const SetupState&) = delete;
  SetupState& operator=(const SetupState&) = delete;
  // Released when the application ends: an installer still running ends as a cancel ends it.
  ~SetupState();
};

// All six fields from one moment.
SetupStatus copy_status(SetupState& state);

}  // namespace qor::server_setup
