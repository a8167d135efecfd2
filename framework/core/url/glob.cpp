/*
 * Compiles a glob into a list of steps and runs text through them byte by byte. Each step is
 * either a wildcard run or a set holding the bytes allowed at one position, so literals, "?" and
 * bracket sets all share one test. A pattern without wildcards or sets skips the steps and is
 * compared as plain text.
 */
#include "framework/core/url/glob.hpp"

namespace qor::fw {
namespace {

std::bitset<256> only(unsigned char c) {
  std::bitset<256> set;
  set.set(c);
  return set;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.source_ = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    // A row of stars becomes one step, since a second run right after the first would match
    // nothing more.
    if (c == '*') {
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
      glob.steps_.push_back(Step{true, {}});
      glob.literal_ = false;
    } else if (c == '?') {
      glob.steps_.push_back(Step{false, std::bitset<256>().set()});
      glob.literal_ = false;
    } else if (c == '[') {
      std::size_t j = i + 1;
      const bool negated = j < pattern.size() && pattern[j] == '!';
      if (negated) ++j;
      std::bitset<256> set;
      const std::size_t first = j;
      // A "]" right after the opening bracket belongs to the set.
      while (j < pattern.size() && (pattern[j] != ']' || j == first)) {
        const auto low = static_cast<unsigned char>(pattern[j]);
        unsigned char high = low;
        // A dash makes a range only with an end before the "]": "[a-z]" is a range, while "[a-]"
        // holds "a" and "-".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          high = static_cast<unsigned char>(pattern[j + 2]);
          j += 2;
        }
        if (low >= 0x80 || high >= 0x80) return fail("glob set with a non-ASCII character");
        if (high < low) return fail("glob set with a reversed range");
        for (unsigned b = low; b <= high; ++b) set.set(b);
        ++j;
      }
      if (j >= pattern.size()) return fail("unclosed \"[\" in glob pattern");
      // Negation flips all 256 bits, so "[!a]" also accepts any single byte from 0x80 up.
      glob.steps_.push_back(Step{false, negated ? ~set : set});
      glob.literal_ = false;
      i = j;
    } else {
      glob.steps_.push_back(Step{false, only(c)});
    }
  }
  return glob;
}

bool GlobPattern::matches(std::string_view text) const {
  if (literal_) return text == source_;
  // Greedy with a single back-track point: after a mismatch, the last wildcard run takes one
  // more byte. Linear in practice, never exponential.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t s = 0, t = 0;
  std::size_t star = kNone, resume = 0;
  while (t < text.size()) {
    if (s < steps_.size() && steps_[s].any_run) {
      // The run first matches nothing; `star` is the step after it and `resume` the text position
      // where that step is tried. A later run replaces an earlier one as the back-track point.
      star = ++s;
      resume = t;
    } else if (s < steps_.size() && steps_[s].bytes.test(static_cast<unsigned char>(text[t]))) {
      ++s;
      ++t;
    } else if (star != kNone) {
      // For "*ab" on "aab", "a" matches at 0 but "b" fails at 1, so `resume` moves to 1 and "ab"
      // matches there.
      s = star;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (s < steps_.size() && steps_[s].any_run) ++s;
  // Runs left at the end of the pattern may match nothing; any other step left over means the text
  // was too short.
  return s == steps_.size();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  const auto glob = GlobPattern::compile(pattern);
  return glob && glob->matches(text);
}

}  // namespace qor::fw
