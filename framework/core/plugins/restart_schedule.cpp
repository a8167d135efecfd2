/*
 * Bounds how fast a process may restart: the count of quick restarts arrives as text, sets the
 * wait before the next one, and is raised or cleared for the process that follows.
 */
#include "framework/core/plugins/restart_schedule.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qor::fw {

std::chrono::milliseconds restart_hold(std::uint32_t generation) {
  const std::chrono::milliseconds longest = kLongestRestartHold;
  std::chrono::milliseconds hold = kRestartQuietPeriod;
  // Stopping at the limit also keeps a large generation from overflowing: 10 s doubles to 320 by
  // generation 5, and min cuts that to 300.
  for (std::uint32_t i = 0; i < generation && hold < longest; ++i) hold *= 2;
  return std::min(hold, longest);
}

std::uint32_t next_restart_generation(std::uint32_t generation,
                                      std::chrono::steady_clock::duration uptime) {
  if (uptime >= kRestartSettledAfter) return 0;
  // Clamping before the addition keeps it from wrapping: 15 and 16 both give 16.
  return std::min(generation, kMaxRestartGeneration - 1) + 1;
}

std::uint32_t restart_generation_of(const char* text) {
  if (!text) return 0;
  constexpr std::size_t kMaxDigits = 4;
  const std::size_t length = ::strnlen(text, kMaxDigits + 1);
  if (length == 0 || length > kMaxDigits) return 0;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text, text + length, value);
  // from_chars stops at the first non-digit, so "3x" parses as 3 and only the end test rejects it.
  if (error != std::errc() || end != text + length) return 0;
  return std::min(value, kMaxRestartGeneration);
}

}  // namespace qor::fw
