#pragma once

#include <boost/asio/awaitable.hpp>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/text/json.hpp"

namespace qor::computer {

// Whether the driver is installed, its version, elevation facts, device name, platform and the
// allowed workspaces. Only looks; never fails.
boost::asio::awaitable<fw::JsonValue> computer_status(fw::ApplicationHandle app);

}  // namespace qor::computer
