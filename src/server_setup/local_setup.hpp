#pragma once

#include "framework/core/text/json.hpp"

namespace qor::server_setup {

// Whether the service's command-line program is installed here (qor.exe under LOCALAPPDATA's
// QOR/bin) and paired (the string members of .qor/config.json under the home folder):
// {"installed", "machine_id", "paired", "workspace_id"}. Every failure reads as absent.
fw::JsonValue local_setup_info();

}  // namespace qor::server_setup
