#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/url/glob.hpp"
#include "framework/core/url/url.hpp"

namespace qor::fw {

// A URL pattern after the URL Pattern standard, compiled once from a constructor string without a
// base URL ("https://example.com", "https://example.com/docs/*"). Each component is fixed text
// with optional "*" wildcards ("\" escapes a character); named groups, regular expressions,
// "{...}" groups and modifiers are refused. A component the string leaves out is "*", except that
// a given host fixes the port (empty: the scheme's default port).
class UrlPattern {
 public:
  enum Component { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

  static Result<UrlPattern> compile(std::string_view constructor_string);

  // Matches the URL as the URL parser reads it: scheme, host after parsing, port without the
  // default, path, query and fragment.
  bool matches(const Url& url) const;
  bool matches(std::string_view url) const;  // false when the text is not an absolute URL

  const std::string& source() const { return source_; }
  // The component's pattern text after canonicalisation ("*" for a wildcard component).
  const std::string& component(Component which) const { return texts_[which]; }

 private:
  std::string source_;
  std::array<std::string, 8> texts_;
  std::array<GlobPattern, 8> patterns_;
};

}  // namespace qor::fw
