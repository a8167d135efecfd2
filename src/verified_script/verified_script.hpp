#pragma once

#include <string>
#include <string_view>

namespace qor::fw {

// A script that PowerShell downloads and runs only when its SHA-256 matches the digest fixed at
// build time. Nothing of it comes from a page.
struct VerifiedScript {
  std::string_view name;     // in the messages: "install script", "driver install script"
  std::string_view url;      // https, and nothing that could leave a single-quoted literal
  std::string_view sha256;   // 64 hex digits
  std::string_view prelude;  // statements run before the download (may be empty)
};

// The -Command text: output in UTF-8, download, compare, and run the text in the same process only
// on a match. A digest or address that does not qualify gives a text that only reports the refusal
// and exits 1.
std::string verified_script_command(const VerifiedScript& script);

// A -Command text that writes `reason` to standard error and exits 1.
std::string refusal_command(std::string_view reason);

}  // namespace qor::fw
