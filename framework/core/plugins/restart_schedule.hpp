#pragma once

#include <chrono>
#include <cstdint>

namespace qor::fw {

// When a restart asked for by a page is carried out. A restart is never refused for coming early:
// it waits for its moment. The moment of a process started by the user is 10 s after its start;
// a process started by a restart that came soon after its own start waits twice as long as the one
// before it, up to kLongestRestartHold, so a page that restarts at every load slows to a crawl
// instead of looping.
inline constexpr std::chrono::seconds kRestartQuietPeriod{10};
inline constexpr std::chrono::seconds kLongestRestartHold{300};
// A restart asked for after the process has run this long is no part of a loop: the process it
// starts counts as a start by the user again.
inline constexpr std::chrono::seconds kRestartSettledAfter{600};

// The restart generation goes from a process to the one its restart starts in this environment
// variable: how many restarts in a row, each soon after its start, led to the process.
inline constexpr const char* kRestartGenerationVariable = "QOR_RESTART_GENERATION";
// Beyond it the hold no longer grows.
inline constexpr std::uint32_t kMaxRestartGeneration = 16;

// How long after its start a process of `generation` may restart.
std::chrono::milliseconds restart_hold(std::uint32_t generation);

// The generation of the process that a restart asked for `uptime` after the start of a process
// of `generation` starts.
std::uint32_t next_restart_generation(std::uint32_t generation,
                                      std::chrono::steady_clock::duration uptime);

// The generation a process was started with, from the variable's text (null when unset). The
// environment is outside input: anything but a decimal number of at most a few digits is a start
// by the user (0), and a larger number counts as kMaxRestartGeneration.
std::uint32_t restart_generation_of(const char* text);

}  // namespace qor::fw
