#pragma once

#include <string_view>

namespace qor::config {

// The program's version as the running program reports it. Its text is kept in one place of the
// program's data and read at run time, never folded into code, so that the end-to-end update test
// can stamp a newer version into an already built program.
std::string_view app_version();

}  // namespace qor::config
