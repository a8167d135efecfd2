#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/platform/platform.hpp"

namespace qor::fw {

// Pages compiled into the program, Brotli-compressed, by absolute request path ("/index.html").
// Served decompressed as text/html under the application's own origin.
class EmbeddedPages {
 public:
  using Table = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

  EmbeddedPages() = default;
  explicit EmbeddedPages(Table pages) : pages_(std::move(pages)) {}

  std::optional<EmbeddedPage> serve(std::string_view path) const;
  const Table& table() const { return pages_; }

 private:
  Table pages_;
};

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace qor::fw
