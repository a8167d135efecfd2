/*
 * Parses absolute URLs along the lines of the URL standard and writes them back in normalised
 * form. parse_url() cleans the input, splits it into scheme, fragment, query, authority and path,
 * and passes the host to one of two parsers: a strict one for special schemes, which also
 * recognises IPv4 addresses, and a looser one for the rest. Both send bracketed hosts to the IPv6
 * parser. The href is then assembled from the parsed parts, so different spellings of one address
 * end up the same.
 */
#include "framework/core/url/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qor::fw {
namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;
};
// "file" has no default port; -1 stands for that and can't equal a parsed port.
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

// Changes only A to Z, whatever the locale, and leaves bytes of non-ASCII characters alone.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// The casts matter where char is signed: without them bytes from 0x80 up would be negative and be
// trimmed as controls.
std::string_view trim_controls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// Answers -1 for a character that is no hex digit; callers use that both as a test and to stop
// reading.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it stays as it is, and
// decoded output is not decoded again: "%2541" gives "%41".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque host check by the "%": one that is still there after decoding makes the
// domain invalid.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // The length checks keep a lone "0" decimal; "010" is octal 8 and "0x10" is 16.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Only a bare "0x" gets here empty, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    // hex_value() knows digits up to 15, so the base check is what refuses "8" in an octal part or
    // "a" in a decimal one.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffULL) value = 0x100000000ULL;  // keeps "too large" without overflow
  }
  return value;
}

// Always gives at least one part, which lets parse_ipv4() call back() on the result.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A domain whose last label is a number is an IPv4 address (or invalid).
bool ends_in_a_number(std::string_view host) {
  // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
  if (host.ends_with('.')) {
    host.remove_suffix(1);
    if (host.empty()) return false;
  }
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // Drops one empty part from a trailing dot; any other empty part fails in ipv4_number().
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last part covers 5 - n bytes for n parts: below 256 with four parts, below 2^24 with two,
  // below 2^32 with one.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xff),
                static_cast<unsigned>((address >> 16) & 0xff),
                static_cast<unsigned>((address >> 8) & 0xff),
                static_cast<unsigned>(address & 0xff));
  return std::string(text);
}

// Parses the inside of "[...]" and writes it back in the standard's shortest form.
Result<std::string> parse_ipv6(std::string_view input) {
  // `piece` is the next 16-bit group to fill, and `compress` the index of the first group after
  // "::". Groups are stored from the left as they are read and moved into place at the end.
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const auto invalid = [] { return fail("invalid IPv6 address"); };
  if (input.starts_with(':')) {
    if (!input.starts_with("::")) return invalid();
    i = 2;
    // Leaves group 0 as a zero, since "::" stands for at least one group.
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return invalid();
    // The colon after a group is consumed with it, so a colon here is the second of a "::". Only
    // one is allowed, as two would leave their lengths open.
    if (input[i] == ':') {
      if (compress) return invalid();
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && i < input.size() && hex_value(input[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[i]));
      ++i;
      ++length;
    }
    if (i < input.size() && input[i] == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0 || piece > 6) return invalid();
      // Steps back over the digits just read as hex, to read them again as decimal.
      i -= length;
      int numbers_seen = 0;
      while (i < input.size()) {
        if (numbers_seen > 0) {
          if (input[i] != '.' || numbers_seen >= 4) return invalid();
          ++i;
        }
        if (i >= input.size() || !std::isdigit(static_cast<unsigned char>(input[i]))) {
          return invalid();
        }
        std::optional<unsigned> number;
        while (i < input.size() && std::isdigit(static_cast<unsigned char>(input[i]))) {
          const auto digit = static_cast<unsigned>(input[i] - '0');
          // A zero followed by another digit is refused: "0" is fine, "01" is not.
          if (number == 0u) return invalid();
          number = number ? *number * 10 + digit : digit;
          if (*number > 255) return invalid();
          ++i;
        }
        // Two decimal bytes make one group: 192.168 gives 192 * 256 + 168 = 0xc0a8. The group
        // moves on after the second and fourth byte.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (i < input.size()) {
      if (input[i] != ':') return invalid();
      ++i;
      // A single colon at the end is refused; the "::" ending goes through the branch above.
      if (i == input.size()) return invalid();
    }
    if (length == 0) return invalid();
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the groups read after "::" to the right end, leaving zeros between. For "::1",
    // `compress` is 1 and `piece` is 2, so one swap takes the 1 from group 1 to group 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight groups must be written out.
    return invalid();
  }

  // The longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> zero_start;
  // Starting at 1 keeps a single zero group as "0". The strict comparison below lets the first of
  // two equally long runs win.
  std::size_t zero_length = 1;
  for (std::size_t p = 0; p < 8;) {
    std::size_t run = 0;
    while (p + run < 8 && pieces[p + run] == 0) ++run;
    if (run > zero_length) {
      zero_start = p;
      zero_length = run;
    }
    p += run == 0 ? 1 : run;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t p = 0; p < 8; ++p) {
    if (ignore0 && pieces[p] == 0) continue;
    ignore0 = false;
    if (zero_start == p) {
      // The group before has already written its colon, so one more makes "::"; only at the very
      // start are both needed.
      out += p == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(pieces[p]));
    out += text;
    if (p != 7) out += ":";
  }
  return out + "]";
}

// The host parser of the URL standard for special schemes, without internationalised names:
// a host with non-ASCII characters is refused rather than guessed at.
Result<std::string> parse_special_host(std::string_view input, bool is_file) {
  // Brackets are looked for before percent-decoding, so an encoded "%5B" can't open an IPv6
  // address; once decoded it is a forbidden character.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid host");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes before the checks, so an encoded character is judged like a plain one and "%31"
  // counts as the digit "1".
  std::string host =
      input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  if (host.empty()) {
    if (is_file) return host;
    return fail("invalid host");
  }
  for (char& c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return fail("internationalised host names are not supported");
    if (forbidden_domain_code_point(byte)) return fail("invalid host");
    c = ascii_lower(c);
  }
  // Decided after decoding, so a host that ends in a number leaves here in dotted form or as an
  // error, never as a name.
  if (ends_in_a_number(host)) return parse_ipv4(host);
  if (is_file && host == "localhost") return std::string();
  return host;
}

// Host for schemes outside the table: case and percent-escapes are kept, non-ASCII bytes pass, and
// an empty host is accepted.
Result<std::string> parse_opaque_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid host");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  for (unsigned char c : input) {
    if (forbidden_host_code_point(c) || c <= 0x1f || c == 0x7f) return fail("invalid host");
  }
  return std::string(input);
}

}  // namespace

bool Url::special() const {
  return is_special(scheme);
}

std::string Url::origin() const {
  if (opaque || host.empty()) return {};
  std::string out = scheme + "://" + host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

Result<Url> parse_url(std::string_view input) {
  std::string_view text = trim_controls(input);
  std::string cleaned;
  const auto tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  // The copy is made only when there is something to drop. After that `text` and the views cut
  // from it point into `cleaned`, so it must not change again.
  if (std::any_of(text.begin(), text.end(), tab_or_newline)) {
    for (char c : text) {
      if (!tab_or_newline(c)) cleaned.push_back(c);
    }
    text = cleaned;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail("relative URL without a base");
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (!valid_scheme(url.scheme)) return fail("invalid scheme");
  std::string_view rest = text.substr(colon + 1);
  const bool special = is_special(url.scheme);
  const bool is_file = url.scheme == "file";
  // A backslash counts as a slash for special schemes only.
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (is_file) {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    // Without "//" there is no authority: "mailto:a@b" keeps "a@b" as its path and has no host.
    url.opaque = true;
  }

  // The fragment goes first, because a "?" behind "#" is part of it. Cutting both off now keeps
  // their slashes and "@" signs away from the authority.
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
    // With no slash found this is the length of `rest`, so the authority takes everything and the
    // path is empty.
    const auto authority_end =
        static_cast<std::size_t>(std::find_if(rest.begin(), rest.end(), is_slash) - rest.begin());
    std::string_view authority = rest.substr(0, authority_end);
    url.path = std::string(rest.substr(authority_end));
    if (special) std::replace(url.path.begin(), url.path.end(), '\\', '/');
    // The last "@" counts: "a@b@c" has the user name "a@b" and the host "c". A file URL may not
    // carry user info.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (is_file) return fail("invalid host");
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
    }
    std::string_view host = authority;
    const auto port_colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    // A colon inside brackets belongs to the IPv6 address, so only one after "]" starts a port.
    // File URLs have no port: their colon stays in the host, where the host parser refuses it
    // unless it is inside brackets.
    if (!is_file && port_colon != std::string_view::npos &&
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
        if (static_cast<int>(value) != default_port(url.scheme)) {
          url.port = static_cast<std::uint16_t>(value);
        }
      }
    }
    auto parsed_host = special ? parse_special_host(host, is_file) : parse_opaque_host(host);
    if (!parsed_host) return std::unexpected(std::move(parsed_host.error()));
    url.host = std::move(*parsed_host);
    if (special && url.path.empty()) url.path.push_back('/');
  }

  // Assembled last, since it uses the normalised host, port and path.
  std::string& href = url.href;
  href.reserve(text.size() + 8);
  href.append(url.scheme).append(":");
  if (!url.opaque) {
    href.append("//");
    // A password without a user name is kept as ":password@", while an empty password loses its
    // colon.
    if (!url.username.empty() || !url.password.empty()) {
      href.append(url.username);
      if (!url.password.empty()) href.append(":").append(url.password);
      href.append("@");
    }
    href.append(url.host);
    if (url.port) href.append(":").append(std::to_string(*url.port));
  }
  href.append(url.path);
  if (url.query) href.append("?").append(*url.query);
  if (url.fragment) href.append("#").append(*url.fragment);
  return url;
}

}  // namespace qor::fw
