#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/base/result.hpp"

namespace qor::fw {

// A glob pattern compiled once and matched many times without allocating. "*" (and "**") spans
// any run of bytes, "/" included; "?" is one byte; "[abc]", "[a-z]" and "[!a-z]" are one byte
// of, or not of, a set of ASCII characters ("[*]" is a literal star). Everything else stands for
// itself.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  // One step of the pattern: a wildcard run, or exactly one byte out of a set.
  struct Step {
    bool any_run = false;
    std::bitset<256> bytes;
  };

  std::string source_;
  std::vector<Step> steps_;
  bool literal_ = true;  // no wildcard and no set: plain equality with the source
};

// Matches `text` against a glob; a pattern that does not compile matches nothing.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qor::fw
