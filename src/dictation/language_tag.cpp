/*
 * Checks the shape of a language tag without looking subtags up in a registry. The tag is split at
 * its dashes, then one index moves forward through the parts in the fixed order of the grammar. An
 * optional part that does not match is passed over, and a part that nothing has taken by the end
 * makes the tag ill-formed.
 */
#include "src/dictation/language_tag.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace qor::dictation {
namespace {

// The views point into `tag`. Empty parts are kept, so "en--us" gives "en", "" and "us", and the
// empty one later fails the length checks.
std::vector<std::string_view> split_subtags(std::string_view tag) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const auto dash = tag.find('-', begin);
    parts.push_back(tag.substr(begin, dash == std::string_view::npos ? dash : dash - begin));
    if (dash == std::string_view::npos) return parts;
    begin = dash + 1;
  }
}

bool all_of(std::string_view s, int (*pred)(int)) {
  // The cast matters: the isalpha family is undefined for negative char values.
  return std::all_of(s.begin(), s.end(),
                     [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

bool alpha(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && all_of(s, isalpha);
}
bool alnum(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && all_of(s, isalnum);
}
bool digits(std::string_view s, std::size_t n) {
  return s.size() == n && all_of(s, isdigit);
}

bool is_variant(std::string_view s) {
  // A four-character variant must start with a digit: "1996" is one, "latn" is not.
  return alnum(s, 5, 8) ||
         (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0])) && alnum(s, 4, 4));
}

// Private use: "x" then one or more subtags of 1 to 8 letters or digits.
bool private_use_from(const std::vector<std::string_view>& parts, std::size_t i) {
  if (i + 1 >= parts.size()) return false;
  for (std::size_t j = i + 1; j < parts.size(); ++j) {
    if (!alnum(parts[j], 1, 8)) return false;
  }
  return true;
}

}  // namespace

bool is_well_formed_language_tag(std::string_view tag) {
  if (tag.empty()) return false;
  const auto parts = split_subtags(tag);
  auto is_x = [](std::string_view s) { return s == "x" || s == "X"; };
  if (is_x(parts[0])) return private_use_from(parts, 0);

  std::size_t i = 0;
  if (!alpha(parts[i], 2, 3) && !alpha(parts[i], 5, 8)) return false;
  // Extlangs may follow just a language of two or three letters, not one of five to eight.
  const bool short_language = parts[i].size() <= 3;
  ++i;
  for (int extlangs = 0;
       short_language && extlangs < 3 && i < parts.size() && alpha(parts[i], 3, 3); ++extlangs) {
    ++i;
  }
  if (i < parts.size() && alpha(parts[i], 4, 4)) ++i;
  if (i < parts.size() && (alpha(parts[i], 2, 2) || digits(parts[i], 3))) ++i;
  std::vector<std::string> seen_variants;
  while (i < parts.size() && is_variant(parts[i])) {
    std::string lowered(parts[i]);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A repeated variant is refused whatever its case, as in "de-1996-1996".
    if (std::find(seen_variants.begin(), seen_variants.end(), lowered) != seen_variants.end()) {
      return false;
    }
    seen_variants.push_back(std::move(lowered));
    ++i;
  }
  std::string seen_singletons;
  while (i < parts.size() && parts[i].size() == 1 && !is_x(parts[i])) {
    const char singleton = static_cast<char>(std::tolower(static_cast<unsigned char>(parts[i][0])));
    if (!std::isalnum(static_cast<unsigned char>(singleton)) ||
        seen_singletons.find(singleton) != std::string::npos) {
      return false;
    }
    seen_singletons.push_back(singleton);
    ++i;
    const std::size_t first = i;
    while (i < parts.size() && alnum(parts[i], 2, 8)) ++i;
    // A singleton needs at least one subtag of its own, so "en-a" fails.
    if (i == first) return false;
  }
  if (i < parts.size() && is_x(parts[i])) return private_use_from(parts, i);
  // In "en-us-latn" the region is taken first, "latn" then fits nothing, and 2 of 3 parts gives
  // false.
  return i == parts.size();
}

}  // namespace qor::dictation
