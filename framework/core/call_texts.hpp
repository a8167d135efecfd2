#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "framework/core/application.hpp"
#include "framework/core/result.hpp"

namespace qor::fw {

// A page sends the large texts of a call's arguments apart, in parts, before the call itself, so
// that neither end ever holds one message of megabytes (the web engine copies each message several
// times over, into memory it must fault in anew for every large one). This keeps each call's texts
// until the call arrives and takes them. The texts of every call in progress count against one
// limit together; a call whose part breaks a rule is refused when it arrives, and what it had sent
// is freed at once.
class CallTexts {
 public:
  static constexpr std::size_t kMaxCallsInProgress = 16;
  static constexpr std::size_t kMaxTextsPerCall = 16;

  using Texts = std::map<std::string, std::string>;

  CallTexts() = default;
  explicit CallTexts(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Appends `part` to the text `name` of call `call_id`.
  void add(const std::string& call_id, const std::string& name, std::string_view part);

  // The texts sent for `call_id`, or why they were refused; forgets them. A text the call names
  // and this lacks did not arrive (its call was past the limit of calls in progress).
  Result<Texts> take(const std::string& call_id);

  // Every call in progress belonged to a document that is gone.
  void clear();

  std::size_t bytes_held() const { return bytes_; }

 private:
  struct Pending {
    Texts texts;
    std::string refusal;
  };
  void refuse(Pending& pending, std::string why);

  std::map<std::string, Pending> pending_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_ = kMaxCommandArgsBytes;
};

}  // namespace qor::fw
