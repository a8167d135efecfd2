#pragma once

#include <boost/asio/use_future.hpp>

#include "framework/core/async/task_pool.hpp"

namespace qor::testing {

// Runs a task on the pool and waits for its value.
template <class T>
T run_on(fw::TaskPool& pool, fw::asio::awaitable<T> task) {
  return fw::asio::co_spawn(pool.executor(), std::move(task), fw::asio::use_future).get();
}

}  // namespace qor::testing
