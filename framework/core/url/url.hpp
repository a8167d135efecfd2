#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"

namespace qor::fw {

// A parsed absolute URL, normalised the way the URL standard does for what this program meets:
// scheme and special hosts in lower case, special hosts percent-decoded, IPv4 and IPv6 addresses in
// their canonical form, a special scheme's default port dropped, an empty special path written as
// "/". Hosts with non-ASCII characters are refused rather than guessed at (no IDNA mapping).
struct Url {
  std::string scheme;  // without ":"
  std::string username;
  std::string password;
  std::string host;                   // empty for opaque URLs ("mailto:a@b")
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool opaque = false;                  // no "//" authority
  std::string href;                     // the serialised URL

  bool special() const;
  // "scheme://host[:port]" for URLs with a host; empty otherwise.
  std::string origin() const;
};

Result<Url> parse_url(std::string_view text);

}  // namespace qor::fw
