/*
 * Builds the address for an update check, turns the service's JSON answer into an UpdateRelease
 * and shapes that release for the page. parse_update_answer reads the general fields first, then
 * the one entry under "platforms" that matches the caller's key, and stops at the first field that
 * fails. Architecture and running version are passed in by the caller, not remembered here.
 */
#include "framework/core/updater/update_answer.hpp"

#include <sys/utsname.h>

namespace qor::fw::updater {
namespace {

constexpr std::size_t kMaxFieldBytes = 16 * 1024;
constexpr std::size_t kMaxNotesBytes = 48 * 1024;

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // A space, byte 0x20, becomes "%20" from its high and low four bits. The unsigned loop
      // variable keeps bytes above 127 from giving a negative index.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view what, const std::string& with) {
  // The search goes on behind the inserted text, so a value that contains the placeholder is not
  // replaced again. `what` must not be empty, or the loop would not end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

Result<std::string> text_field(const JsonValue& object, const char* key, bool required,
                               std::size_t max_bytes = kMaxFieldBytes) {
  const auto found = object.find(key);
  // A JSON null counts as a missing field: an error when required, an empty string when optional.
  if (found == object.end() || found->is_null()) {
    if (required) return fail(std::string("the update has no \"") + key + "\"");
    return std::string();
  }
  if (!found->is_string()) return fail(std::string("the update's \"") + key + "\" is not a text");
  auto text = found->get<std::string>();
  // The limit counts bytes, not characters, and a text of exactly `max_bytes` still passes.
  if (text.size() > max_bytes) return fail(std::string("the update's \"") + key + "\" is too long");
  return text;
}

}  // namespace

std::string platform_key(std::string_view arch) {
  return "linux-" + std::string(arch);
}

std::string release_label(std::string_view product, std::string_view version,
                          std::string_view platform) {
  return std::string(product) + " " + std::string(version) + " " + std::string(platform);
}

std::string machine_arch() {
  utsname name{};
  // With this fallback the platform key becomes "linux-unknown", which then has to be found in the
  // answer like any other key.
  if (uname(&name) != 0) return "unknown";
  const std::string machine = name.machine;
  if (machine == "arm64") return "aarch64";
  if (machine == "amd64") return "x86_64";
  return machine;
}

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version) {
  std::string url(endpoint_template);
  // Encoding turns braces into "%7B" and "%7D", so a value filled in here cannot form a
  // placeholder that the next two calls would replace.
  replace_all(url, "{{target}}", percent_encode(target));
  replace_all(url, "{{arch}}", percent_encode(arch));
  replace_all(url, "{{current_version}}", percent_encode(current_version));
  return url;
}

Result<UpdateRelease> parse_update_answer(std::string_view body, std::string_view platform) {
  auto parsed = parse_json(body, 64 * 1024);
  if (!parsed) return fail("the update answer is not valid JSON: " + parsed.error());
  if (!parsed->is_object()) return fail("the update answer is not a JSON object");
  const auto& answer = *parsed;

  UpdateRelease release;
  auto version = text_field(answer, "version", true);
  if (!version) return fail(version.error());
  auto notes = text_field(answer, "notes", false, kMaxNotesBytes);
  if (!notes) return fail(notes.error());
  auto date = text_field(answer, "pub_date", false);
  if (!date) return fail(date.error());
  release.version = std::move(*version);
  release.notes = std::move(*notes);
  release.pub_date = std::move(*date);

  const auto platforms = answer.find("platforms");
  if (platforms == answer.end()) return fail("the update has no \"platforms\"");
  if (!platforms->is_object()) return fail("the update's \"platforms\" is not an object");
  // Entries for other platforms are not looked at, so a mistake in one of them does not spoil this
  // machine's update.
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return fail("the update has nothing for " + std::string(platform));
  if (!entry->is_object())
    return fail("the update's entry for " + std::string(platform) + " is not an object");
  auto url = text_field(*entry, "url", true);
  if (!url) return fail(url.error());
  auto signature = text_field(*entry, "signature", true);
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

JsonValue update_for_page(const UpdateRelease& release, std::string_view current_version) {
  JsonValue out = JsonValue::object();
  out["version"] = release.version;
  out["currentVersion"] = std::string(current_version);
  // A release without a date gives the page null, while missing notes stay an empty string.
  out["date"] = release.pub_date.empty() ? JsonValue(nullptr) : JsonValue(release.pub_date);
  out["notes"] = release.notes;
  return out;
}

}  // namespace qor::fw::updater
