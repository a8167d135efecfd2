/*
 * Reads the process's open-file limits and lifts the soft one to the hard one, which needs no
 * privilege.
 */
#include "framework/core/async/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace qor::fw {
namespace {

std::string system_error_text() {
  return std::error_code(errno, std::system_category()).message();
}

}  // namespace

Result<DescriptorLimit> descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(system_error_text());
  return DescriptorLimit{limit.rlim_cur, limit.rlim_max};
}

Result<DescriptorLimit> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(system_error_text());
  // With 1024 soft and 4096 hard, the soft limit becomes 4096; when they are equal, nothing is
  // set.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(system_error_text());
  }
  // Read back, so the answer is what the system now holds.
  return descriptor_limit();
}

}  // namespace qor::fw
