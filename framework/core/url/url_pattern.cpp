/*
 * Turns a URL pattern string into eight globs, one for each URL component, and tests parsed URLs
 * against them. compile() first cuts the input at its unescaped delimiters, from the protocol to
 * the fragment. Each piece then goes through parse_component, which resolves escapes,
 * canonicalise, which normalises protocol, host and port, and render, which writes the readable
 * text and the glob source. The first step to fail ends the compilation with its error. matches()
 * needs every component's glob to accept its part of the URL.
 */
#include "framework/core/url/url_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace qor::fw {
namespace {

constexpr auto npos = std::string_view::npos;

// Compares exactly, so the caller passes the scheme in lower case.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Empty for "file" and for schemes not listed; a canonical port number is never empty, so it
// cannot equal that result.
std::string_view default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// A backslash hides the character after it: in "a\:b:c" with the stop ":" the result is 4, not 2.
// A lone backslash at the end is left for parse_component to refuse.
std::size_t find_unescaped(std::string_view text, std::string_view stops) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (stops.find(text[i]) != npos) {
      return i;
    }
  }
  return npos;
}

// Scans forwards, because whether a character is escaped depends on the backslashes before it.
std::size_t find_last_unescaped(std::string_view text, char stop) {
  std::size_t found = npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == stop) {
      found = i;
    }
  }
  return found;
}

// A component pattern as literal runs and "*" wildcards.
struct Part {
  bool wildcard = false;
  std::string literal;
};

// Escapes are resolved here, so "a\*b*" becomes the literal "a*b" followed by a wildcard. An empty
// text gives no parts.
Result<std::vector<Part>> parse_component(std::string_view text) {
  std::vector<Part> parts;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) parts.push_back(Part{false, std::move(literal)});
    // A moved-from string has an unspecified value; clearing it makes the next literal start
    // empty.
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return fail("URL pattern ends in an escape");
      literal.push_back(text[++i]);
    } else if (c == '*') {
      flush();
      parts.push_back(Part{true, {}});
    } else if (std::string_view(":(){}+?").find(c) != npos) {
      return fail(std::string("unsupported URL pattern syntax \"") + c + "\" in \"" +
                  std::string(text) + "\"");
    } else {
      literal.push_back(c);
    }
  }
  flush();
  return parts;
}

bool has_wildcard(const std::vector<Part>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.wildcard; });
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Writes the parts back as a pattern text and as a glob (whose own specials are bracketed).
void render(const std::vector<Part>& parts, std::string& text, std::string& glob) {
  for (const auto& part : parts) {
    if (part.wildcard) {
      text += '*';
      glob += '*';
      continue;
    }
    for (char c : part.literal) {
      // The two outputs escape differently: a literal "a*b" is written as "a\*b" in the text and
      // as "a[*]b" in the glob.
      if (std::string_view(":(){}+?*\\").find(c) != npos) text += '\\';
      text += c;
      if (c == '*' || c == '?' || c == '[') {
        glob += '[';
        glob += c;
        glob += ']';
      } else {
        glob += c;
      }
    }
  }
}

// Brings fixed text into the form the URL parser gives the same component.
Result<void> canonicalise(UrlPattern::Component which, std::vector<Part>& parts,
                          std::string_view protocol) {
  // An empty component has no parts and counts as fixed.
  const bool fixed = !has_wildcard(parts);
  std::string whole;
  for (const auto& part : parts) whole += part.literal;
  switch (which) {
    case UrlPattern::kProtocol:
      for (auto& part : parts) {
        part.literal = lower(std::move(part.literal));
        for (unsigned char c : part.literal) {
          if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return fail("invalid protocol in URL pattern");
          }
        }
      }
      return {};
    case UrlPattern::kHostname:
      if (fixed && protocol == "file" && whole.empty()) return {};
      // A complete host can go through the URL parser; one with a wildcard, or under another
      // scheme, is just put in lower case below.
      if (fixed && is_special_scheme(protocol)) {
        auto url = parse_url(std::string(protocol) + "://" + whole);
        // Escapes are gone by now, so a delimiter in the text may end the host early: "a\/b"
        // parses as host "a" with path "/b". A leftover port or path is therefore refused.
        if (!url || url->host.empty() || url->port || url->path != "/") {
          return fail("invalid host in URL pattern: " + whole);
        }
        parts = {Part{false, url->host}};
        return {};
      }
      for (auto& part : parts) part.literal = lower(std::move(part.literal));
      return {};
    case UrlPattern::kPort:
      for (unsigned char c : whole) {
        if (!std::isdigit(c)) return fail("invalid port in URL pattern: " + whole);
      }
      if (fixed && !whole.empty()) {
        unsigned number = 0;
        const auto [end, error] =
            std::from_chars(whole.data(), whole.data() + whole.size(), number);
        // Digits alone get this far, so from_chars can fail only by overflow. 65536 fits the
        // number but is no port.
        if (error != std::errc{} || number > 65535) {
          return fail("invalid port in URL pattern: " + whole);
        }
        const std::string canonical = std::to_string(number);
        parts = {Part{false, canonical}};
        // With https, "0443" becomes "443", the default, and then no parts at all: the parsed URL
        // carries no port in that case, and matches() compares an empty text.
        if (canonical == default_port_of(protocol)) parts.clear();
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view input) {
  // Indexed by Component. No value means the string left the component out and it becomes "*"; an
  // empty view means the component must be empty.
  std::array<std::optional<std::string_view>, 8> raw;
  const auto colon = find_unescaped(input, ":");
  if (colon == npos) return fail("URL pattern without a protocol: " + std::string(input));
  raw[kProtocol] = input.substr(0, colon);
  const std::string protocol_text = lower(std::string(input.substr(0, colon)));
  const bool special = is_special_scheme(protocol_text);
  std::string_view rest = input.substr(colon + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = find_unescaped(rest, "/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user info, so "a@b@host" has the user name "a@b" and the host "host".
    if (const auto at = find_last_unescaped(authority, '@'); at != npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = find_unescaped(userinfo, ":");
      raw[kUsername] = userinfo.substr(0, sep);
      if (sep != npos) raw[kPassword] = userinfo.substr(sep + 1);
    }
    // The first unescaped colon starts the port, so the colons of an IPv6 address have to be
    // escaped in a pattern.
    const auto port_colon = find_unescaped(authority, ":");
    raw[kHostname] = authority.substr(0, port_colon);
    raw[kPort] = port_colon == npos ? std::string_view() : authority.substr(port_colon + 1);
  } else if (special) {
    return fail("URL pattern of a special scheme without \"//\": " + std::string(input));
  }

  const auto search_or_hash = find_unescaped(rest, "?#");
  // In the standard's syntax a "?" after a wildcard can also be a modifier, so it is refused
  // rather than read as the start of the query.
  if (search_or_hash != npos && search_or_hash > 0 && rest[search_or_hash - 1] == '*' &&
      rest[search_or_hash] == '?') {
    return fail("ambiguous \"*?\" in URL pattern: " + std::string(input));
  }
  std::string_view path = rest.substr(0, search_or_hash);
  rest = search_or_hash == npos ? std::string_view() : rest.substr(search_or_hash);
  if (!path.empty()) raw[kPathname] = path;
  if (rest.starts_with('?')) {
    const auto hash = find_unescaped(rest, "#");
    // The count leaves out the leading "?": for "?q=1#top" the hash is at 4 and three characters,
    // "q=1", are taken.
    raw[kSearch] = rest.substr(1, hash == npos ? npos : hash - 1);
    rest = hash == npos ? std::string_view() : rest.substr(hash);
  }
  if (rest.starts_with('#')) raw[kHash] = rest.substr(1);
  // What the standard fills in for components skipped on the way to a later one.
  if (!raw[kPathname] && (raw[kSearch] || raw[kHash])) {
    raw[kPathname] = special ? std::string_view("/") : std::string_view();
  }
  // A pattern with a fragment but no query asks for an empty query, not for any query.
  if (!raw[kSearch] && raw[kHash]) raw[kSearch] = std::string_view();

  UrlPattern pattern;
  pattern.source_ = std::string(input);
  // The loop relies on the Component values running without gaps from kProtocol to kHash, as they
  // index raw, texts_ and patterns_ alike.
  for (int which = kProtocol; which <= kHash; ++which) {
    auto parts = raw[which] ? parse_component(*raw[which]) : parse_component("*");
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (auto ok = canonicalise(static_cast<Component>(which), *parts, protocol_text); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    std::string glob;
    render(*parts, pattern.texts_[which], glob);
    auto compiled = GlobPattern::compile(glob);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    pattern.patterns_[which] = std::move(*compiled);
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // Room enough for 65535, the longest port, so the result of to_chars needs no error check.
  char port_buffer[8];
  std::string_view port;
  if (url.port) {
    const auto written = std::to_chars(port_buffer, port_buffer + sizeof port_buffer, *url.port);
    port = std::string_view(port_buffer, static_cast<std::size_t>(written.ptr - port_buffer));
  }
  // An absent query or fragment is compared as empty text, so "/a" and "/a?" look the same to a
  // pattern.
  return patterns_[kHostname].matches(url.host) && patterns_[kProtocol].matches(url.scheme) &&
         patterns_[kPort].matches(port) && patterns_[kUsername].matches(url.username) &&
         patterns_[kPassword].matches(url.password) && patterns_[kPathname].matches(url.path) &&
         patterns_[kSearch].matches(url.query ? std::string_view(*url.query) : "") &&
         patterns_[kHash].matches(url.fragment ? std::string_view(*url.fragment) : "");
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace qor::fw
