#pragma once

#include "framework/core/app/embedded_pages.hpp"

namespace qor::shell {

// The pages compiled into the program: "/index.html" (the splash page of every app window) and
// "/callout.html" (the callout card), Brotli-compressed at build time.
fw::EmbeddedPages::Table embedded_page_table();

inline fw::EmbeddedPages embedded_pages() {
  return fw::EmbeddedPages(embedded_page_table());
}

}  // namespace qor::shell
