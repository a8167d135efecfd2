#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "framework/core/app/application.hpp"

namespace qor::shell {

using ContextBuilder = std::function<fw::Result<config::AppContext>(fw::EmbeddedPages)>;

struct StartOptions {
  std::vector<std::string> args;  // the command line without the program's name
  std::shared_ptr<fw::Platform> platform;
  ContextBuilder build_context = config::build_app_context;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Every plugin in its order and the four hooks, ready to be built.
fw::ApplicationBuilder make_builder(const std::vector<std::string>& args);

// The whole start-up: registration, the context built on its own 8 MiB thread, the application
// built and its event loop run. Answers the process's exit code (101 for a failed start).
int run(StartOptions options);

}  // namespace qor::shell
