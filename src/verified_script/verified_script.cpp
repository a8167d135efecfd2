#include "src/verified_script/verified_script.hpp"

namespace qor::fw {
namespace {

constexpr std::string_view kUtf8Output = "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8";

bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 &&
         digest.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The address goes into a PowerShell string literal, so it may hold no quote of any kind.
bool is_plain_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  const auto rest = url.substr(kScheme.size());
  if (rest.empty() || rest.front() == '/') return false;  // no host
  return rest.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:/_") ==
         std::string_view::npos;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string refusal_command(std::string_view reason) {
  return std::string(kUtf8Output) + "; [Console]::Error.WriteLine('" + std::string(reason) +
         "'); exit 1";
}

std::string verified_script_command(const VerifiedScript& script) {
  const std::string name(script.name);
  if (!is_sha256_hex(script.sha256)) {
    return refusal_command("The " + name + " was not run: no SHA-256 digest is configured for it.");
  }
  if (!is_plain_https_url(script.url)) {
    return refusal_command("The " + name + " was not run: its location is not an https address.");
  }
  std::string text(kUtf8Output);
  text += "; $ErrorActionPreference = 'Stop'";
  if (!script.prelude.empty()) text += "; " + std::string(script.prelude);
  text +=
      "; [Net.ServicePointManager]::SecurityProtocol = "
      "[Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12"
      "; try { $qorScript = (New-Object System.Net.WebClient).DownloadData('" +
      std::string(script.url) + "') } catch { [Console]::Error.WriteLine('Could not download the " +
      name +
      ": ' + $_.Exception.Message); exit 1 }"
      "; $qorDigest = [BitConverter]::ToString("
      "[Security.Cryptography.SHA256]::Create().ComputeHash($qorScript)).Replace('-', '')"
      "; if ($qorDigest -cne '" +
      upper_case(script.sha256) + "') { [Console]::Error.WriteLine('The " + name +
      " was not run: it does not match its expected SHA-256 digest.'); exit 1 }"
      "; Invoke-Expression ([System.Text.Encoding]::UTF8.GetString($qorScript)"
      ".TrimStart([char]0xFEFF))";
  return text;
}

}  // namespace qor::fw
