/*
 * Splits an absolute URL into its parts and rebuilds a normalised href from them. parse_url()
 * cleans the input, takes the scheme, cuts fragment and query off the end, then divides the rest
 * into authority and path. Whether the scheme is in the special table decides how slashes, host
 * case and an empty path are treated.
 */
#include "framework/core/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qor::fw {
namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;
};
// The -1 for "file" means no default port; it can't equal a parsed port, which is never negative.
constexpr std::array<SpecialScheme, 6> kSpecial{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}}};

int default_port(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return s.default_port;
  }
  return -1;
}

bool is_special(std::string_view scheme) {
  return std::any_of(kSpecial.begin(), kSpecial.end(),
                     [&](const SpecialScheme& s) { return s.name == scheme; });
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a signed char could pass.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Characters the URL standard forbids in a host.
bool valid_host(std::string_view host, bool special) {
  constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|\t\r\n";
  for (std::size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (kForbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      // Colons and brackets pass only in a host that opens with "[", as an IPv6 address does. This
      // checks characters, not the address itself.
      if (!(c == ':' || c == '[' || c == ']') || host.front() != '[') return false;
    }
  }
  return !(special && host.empty());
}

std::string_view trim_controls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

}  // namespace

bool Url::special() const {
  return is_special(scheme);
}

std::string Url::origin() const {
  if (opaque || host.empty()) return {};
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Result<Url> parse_url(std::string_view input) {
  std::string cleaned;
  for (char c : trim_controls(input)) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  // `text` and the views cut from it point into `cleaned`, which must stay unchanged from here on.
  std::string_view text(cleaned);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail("relative URL without a base");
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (!valid_scheme(url.scheme)) return fail("invalid scheme");
  std::string_view rest = text.substr(colon + 1);
  const bool special = is_special(url.scheme);
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    url.opaque = true;
  }

  // The fragment is cut before the query because a "?" after "#" belongs to the fragment. Both go
  // before the authority is sought, so a slash inside them can't end it.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (url.opaque) {
    url.path = std::string(rest);
  } else {
    const auto authority_end = special ? rest.find_first_of("/\\") : rest.find('/');
    std::string_view authority = rest.substr(0, authority_end);
    url.path =
        authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
    if (special) std::replace(url.path.begin(), url.path.end(), '\\', '/');
    // The last "@" ends the user info, so earlier ones stay in the user name or password.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
    }
    std::string_view host = authority;
    const auto port_colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    // A colon before the closing bracket is part of an IPv6 address: "[::1]" has no port,
    // "[::1]:8080" has port 8080.
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      host = authority.substr(0, port_colon);
      const std::string_view port_text = authority.substr(port_colon + 1);
      if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (error != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
          return fail("invalid port number");
        }
        // A default port is left unset, which keeps it out of href and origin().
        if (static_cast<int>(value) != default_port(url.scheme)) {
          url.port = static_cast<std::uint16_t>(value);
        }
      }
    }
    if (!valid_host(host, special)) return fail("invalid host");
    url.host = special ? lower(host) : std::string(host);
    if (special && url.path.empty()) url.path = "/";
  }

  // Built from the parsed parts rather than the input, so the normalised case, slashes and port
  // show here. An empty but present query or fragment keeps its "?" or "#".
  url.href = url.scheme + ":";
  if (!url.opaque) {
    url.href += "//";
    if (!url.username.empty() || !url.password.empty()) {
      url.href += url.username;
      if (!url.password.empty()) url.href += ":" + url.password;
      url.href += "@";
    }
    url.href += url.host;
    if (url.port) url.href += ":" + std::to_string(*url.port);
  }
  url.href += url.path;
  if (url.query) url.href += "?" + *url.query;
  if (url.fragment) url.href += "#" + *url.fragment;
  return url;
}

}  // namespace qor::fw
