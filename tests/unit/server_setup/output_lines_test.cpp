/*
 * Covers the two steps that bring installer output into the status record. collect_output_lines
 * turns a batch of raw lines into cleaned lines, the first pairing code and a stopped flag;
 * add_output_lines then merges such a batch into a SetupState under a run number, and copy_status
 * reads the result back. Lines pushed out by the limit are handed to the caller through the
 * evicted vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/server_setup/output_reader.hpp"

namespace qor::server_setup {
namespace {

// keep limits how many lines stay, but first_code is searched in the whole batch, so a code can
// outlive the line it came from.
struct CollectCase {
  const char* name;
  std::vector<std::string_view> raw;
  std::size_t keep;
  std::vector<std::string> kept;
  std::optional<std::string> first_code;
  bool stopped;
};

// Cleaning comes before everything else. In the first row "a\rtwo" becomes "two" and "three\r\r"
// becomes empty, so it is dropped like a blank line. In the second, keep is 2 and the blank does
// not use up a place, which leaves "3" and "4". Codes are looked for in the cleaned text: one
// split by an escape sequence is found, one wiped by a carriage return is not.
const CollectCase kCollectCases[] = {
    {"cleaned, trimmed, empty ones dropped",
     {" \x1b[1mone\x1b[0m ", "", " \t ", "a\rtwo", "three\r\r"},
     160,
     {"one", "two"},
     {},
     false},
    {"only the newest are kept", {"1", "2", "", "3", "4"}, 2, {"3", "4"}, {}, false},
    {"first code, even when its line falls out",
     {"link?code=abcd-1234", "x", "link?code=wxyz-0001"},
     1,
     {"link?code=wxyz-0001"},
     "ABCD-1234",
     false},
    {"a code that only cleaning reveals",
     {"link?co\x1b[0mde=abcd-1234", "x"},
     1,
     {"x"},
     "ABCD-1234",
     false},
    {"a code that cleaning removes", {"link?code=abcd-1234\rplain", "x"}, 1, {"x"}, {}, false},
    {"invalid codes do not count",
     {"link?code=ABCD-12", "link?code=ab_d-1234", "link?code=q1w2-e3r4"},
     160,
     {"link?code=ABCD-12", "link?code=ab_d-1234", "link?code=q1w2-e3r4"},
     "Q1W2-E3R4",
     false},
    {"text that is not UTF-8 stops before itself",
     {"before", "\xff bad", "after link?code=abcd-1234"},
     160,
     {"before"},
     {},
     true},
};

TEST(CollectOutputLines, GivesWhatAddingOneByOneWould) {
  for (const auto& c : kCollectCases) {
    // The spare string starts out with 100 old characters; if any of them survived into a kept
    // line, the comparison below would fail.
    std::vector<std::string> recycled{std::string(100, 'r')};
    const auto lines = collect_output_lines(c.raw, c.keep, recycled);
    EXPECT_EQ(lines.kept, c.kept) << c.name;
    EXPECT_EQ(lines.first_code, c.first_code) << c.name;
    EXPECT_EQ(lines.stopped, c.stopped) << c.name;
  }
}

// A state in run 1, as setup_start leaves it.
std::shared_ptr<SetupState> running_state() {
  auto state = std::make_shared<SetupState>();
  state->run = 1;
  state->status.running = true;
  return state;
}

// The code is passed in by hand and is not parsed from the lines, so these tests depend on the
// merging step alone.
OutputLines kept(std::vector<std::string> lines, std::optional<std::string> code = {}) {
  return {std::move(lines), std::move(code), false};
}

TEST(OutputLines, KeepsTheNewest160) {
  auto state = running_state();
  std::vector<std::string> evicted;
  for (int i = 1; i <= 161; ++i)
    add_output_lines(*state, 1, kept({"line " + std::to_string(i)}), evicted);
  const auto status = copy_status(*state);
  ASSERT_EQ(status.lines.size(), kMaxOutputLines);
  EXPECT_EQ(status.lines.front(), "line 2");
  EXPECT_EQ(status.lines.back(), "line 161");
  EXPECT_EQ(evicted, std::vector<std::string>{"line 1"});
}

TEST(OutputLines, KeepsTheFirstCodeOfTheRun) {
  auto state = running_state();
  std::vector<std::string> evicted;
  add_output_lines(*state, 1, kept({"no code"}), evicted);
  // The first batch left the code unset and this one sets it; the next brings another code, which
  // must not replace it, though its line is still kept.
  add_output_lines(*state, 1, kept({"link?code=wxyz-0001"}, "WXYZ-0001"), evicted);
  add_output_lines(*state, 1, kept({"link?code=abcd-1234"}, "ABCD-1234"), evicted);
  const auto status = copy_status(*state);
  EXPECT_EQ(status.code, "WXYZ-0001");
  EXPECT_EQ(status.lines.size(), 3u);
}

TEST(OutputLines, LinesOfAnEarlierRunAreDropped) {
  auto state = running_state();
  state->run = 2;
  std::vector<std::string> evicted;
  // The state is in run 2, so a batch tagged 1 is dropped whole: neither its line nor its code may
  // show up in the new run.
  add_output_lines(*state, 1, kept({"late link?code=late-0001"}, "LATE-0001"), evicted);
  add_output_lines(*state, 2, kept({"current"}), evicted);
  const auto status = copy_status(*state);
  EXPECT_EQ(status.lines, std::deque<std::string>{"current"});
  EXPECT_EQ(status.code, std::nullopt);
}

}  // namespace
}  // namespace qor::server_setup
