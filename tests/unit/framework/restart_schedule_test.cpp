/*
 * Checks the arithmetic behind held restarts: how long a generation waits, which generation
 * follows, and how one is read from text. Uptimes are passed in as plain durations, so nothing
 * here sleeps.
 */
#include "framework/core/plugins/restart_schedule.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The hold is 10 s doubled once per generation; generation 5 would give 320 s and is cut to 300.
TEST(RestartSchedule, EachQuickRestartDoublesTheHoldUpToTheLongest) {
  const std::pair<std::uint32_t, seconds> cases[] = {
      {0, seconds(10)},  {1, seconds(20)},
      {2, seconds(40)},  {3, seconds(80)},
      {4, seconds(160)}, {5, seconds(300)},
      {6, seconds(300)}, {kMaxRestartGeneration, seconds(300)},
  };
  for (const auto& [generation, hold] : cases) {
    EXPECT_EQ(restart_hold(generation), hold) << generation;
  }
}

// Ten minutes of uptime is the boundary: nine still count on, ten start again at 0.
TEST(RestartSchedule, ALoopCountsOnAndAProcessThatRanAWhileStartsAfresh) {
  EXPECT_EQ(next_restart_generation(0, seconds(2)), 1u);
  EXPECT_EQ(next_restart_generation(0, seconds(11)), 1u);
  EXPECT_EQ(next_restart_generation(4, minutes(9)), 5u);
  EXPECT_EQ(next_restart_generation(kMaxRestartGeneration, seconds(1)), kMaxRestartGeneration);
  EXPECT_EQ(next_restart_generation(0, minutes(10)), 0u);
  EXPECT_EQ(next_restart_generation(9, minutes(60)), 0u);
}

// A page that restarts at every load: at most five starts in two minutes.
TEST(RestartSchedule, APageThatRestartsAtEveryLoadSlowsToACrawl) {
  // The holds add up to 10, 30 and 70 s, then 150 s passes the limit, so the loop ends with four
  // starts.
  seconds clock(0);
  int starts = 1;
  for (std::uint32_t generation = 0;; ++generation) {
    clock += std::chrono::duration_cast<seconds>(restart_hold(generation));
    if (clock > minutes(2)) break;
    ++starts;
  }
  EXPECT_LE(starts, 5);
}

// Up to four digits are read and capped at 16; five digits, signs, spaces or other characters give
// 0.
TEST(RestartSchedule, TheGenerationFromTheEnvironmentIsASmallNumberOrNothing) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {nullptr, 0}, {"", 0},      {"0", 0},     {"1", 1},   {"7", 7},          {"16", 16},
      {"17", 16},   {"9999", 16}, {"10000", 0}, {"-1", 0},  {"+1", 0},         {" 1", 0},
      {"1 ", 0},    {"0x1", 0},   {"1e3", 0},   {"abc", 0}, {"4294967296", 0},
  };
  for (const auto& [text, generation] : cases) {
    EXPECT_EQ(restart_generation_of(text), generation) << (text ? text : "(unset)");
  }
}

}  // namespace
}  // namespace qor::fw
