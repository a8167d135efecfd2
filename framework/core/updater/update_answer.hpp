#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/text/json.hpp"

namespace qor::fw::updater {

// One release for this machine, as the update service describes it.
struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // Base64 text of a minisign signature file
};

// "linux-x86_64" or "linux-aarch64": the key of this machine in the answer's "platforms".
std::string platform_key(std::string_view arch);

// Names one release for one platform, "qor 0.3.0 linux-x86_64": the trusted comment its bundle's
// signature must carry and the line in its tree's user-bundle marker.
std::string release_label(std::string_view product, std::string_view version,
                          std::string_view platform);

// The processor architecture as the service names it ("x86_64", "aarch64").
std::string machine_arch();

// Fills "{{target}}", "{{arch}}" and "{{current_version}}"; the values are percent-encoded.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version);

// Reads the service's answer for `platform`; every missing or mistyped field is a clear error.
Result<UpdateRelease> parse_update_answer(std::string_view body, std::string_view platform);

// What the page is told about an update.
JsonValue update_for_page(const UpdateRelease& release, std::string_view current_version);

}  // namespace qor::fw::updater
