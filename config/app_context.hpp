#pragma once

#include <memory>

#include "framework/core/application.hpp"
#include "framework/core/embedded_pages.hpp"

namespace qor::config {

// Everything the framework needs to know of the program before it starts; built once, never
// changed.
struct AppContext {
  std::string identifier;
  fw::Image default_window_icon;
  fw::EmbeddedPages pages;
};

fw::Result<AppContext> build_app_context(fw::EmbeddedPages pages);

// The framework's view of the context: identifier, icon, pages and the access check.
fw::FrameworkContext framework_context_of(std::shared_ptr<const AppContext> context);

}  // namespace qor::config
