#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "framework/core/async/task_pool.hpp"
#include "src/computer/driver_session.hpp"

namespace qor::computer {

// The feature's managed state: the running driver sessions by session name. `sessions` is read
// and written only while `sessions_lock` is held; it is taken before any lock of a session.
struct ComputerState {
  explicit ComputerState(const boost::asio::any_io_executor& executor) : sessions_lock(executor) {}

  fw::AsyncLock sessions_lock;
  SessionTable sessions;
};

}  // namespace qor::computer
