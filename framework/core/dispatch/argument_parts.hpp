#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "framework/core/app/application.hpp"
#include "framework/core/base/result.hpp"

namespace qor::fw {

// A page sends the large texts of a call's arguments apart, in parts, before the call itself, so
// that neither end ever holds one message of megabytes (the web engine copies each message several
// times over, into memory it must fault in anew for every large one). This keeps each call's texts
// until the call arrives and takes them. The texts of every call in progress and their names count
// against one limit together; a call whose part breaks a rule is refused when it
// arrives, and what it had sent is freed at once. A call arrives whole or is refused: it names
// each text with its length, and a text that lacks a part (one kept out by a limit) refuses it.
// Parts come as UTF-16 and are joined as such, so a surrogate pair split between two parts is
// whole again; a unit left unpaired in the joined text becomes U+FFFD, as it would in a text sent
// whole.
class ArgumentParts {
 public:
  static constexpr std::size_t kMaxCallsInProgress = 16;
  static constexpr std::size_t kMaxTextsPerCall = 16;
  // The page API's call ids are short counters; parts for a longer one are not kept.
  static constexpr std::size_t kMaxCallIdBytes = 64;

  using Texts = std::map<std::string, std::string>;
  // The texts a call names, each with its length in UTF-16 units.
  using Lengths = std::map<std::string, std::size_t>;
  ArgumentParts() = default;
  explicit ArgumentParts(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Appends `part` to the text `name` of call `call_id`.
  void add(const std::string& call_id, const std::string& name, std::u16string_view part);

  // The texts sent for `call_id`, exactly those `lengths` names and each of its length, or why the
  // call is refused; forgets them.
  Result<Texts> take(const std::string& call_id, const Lengths& lengths);

  // Every call in progress belonged to a document that is gone.
  void clear();

  std::size_t bytes_held() const { return bytes_; }

 private:
  struct Text {
    std::string utf8;
    std::size_t units = 0;  // UTF-16 units received
    // A high surrogate that ended the last part, waiting for the next part's first unit.
    char16_t unpaired_high = 0;
  };
  struct Pending {
    std::map<std::string, Text> texts;
    // Counted against the limit: the names and the texts' UTF-8 so far.
    std::size_t bytes = 0;
    std::string refusal;
  };
  void refuse(Pending& pending, std::string why);

  std::map<std::string, Pending> pending_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_ = kMaxCommandArgsBytes;
};

}  // namespace qor::fw
