#pragma once

#include <cstdint>

#include "framework/core/base/result.hpp"

namespace qor::fw {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// The process's limits on open descriptors (RLIMIT_NOFILE).
Result<DescriptorLimit> descriptor_limit();

// Raises the soft limit to the hard one: the default soft limit (often 1,024) is far below what a
// program holding a socket pair per relayed stream needs, and only the hard limit is the
// administrator's choice. The limits in force afterwards, or the system's error text.
Result<DescriptorLimit> raise_descriptor_limit();

}  // namespace qor::fw
