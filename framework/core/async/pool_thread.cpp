/*
 * Keeps one tag per thread in thread-local storage, so tagging a thread and checking its role
 * before a blocking wait need no lock.
 */
#include "framework/core/async/pool_thread.hpp"

#include <string>

#include "framework/core/base/check.hpp"

namespace qor::fw {
namespace {
thread_local PoolThread this_thread_tag;
}  // namespace

PoolThread this_pool_thread() {
  return this_thread_tag;
}

void tag_this_thread(PoolThread tag) {
  this_thread_tag = tag;
}

void check_may_block(const char* what) {
  QOR_CHECK(this_thread_tag.role != PoolRole::Io,
            (std::string("a blocking wait on an I/O pool thread: ") + what).c_str());
}

}  // namespace qor::fw
