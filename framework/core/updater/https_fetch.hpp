#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/core/base/result.hpp"

namespace qor::fw::updater {

struct FetchLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::seconds connect_timeout{15};
  // Zero: no limit on the whole transfer (a large bundle on a slow line); stalls still end it.
  std::chrono::seconds total_timeout{0};
  // Ends a transfer that received nothing for this long.
  std::chrono::seconds stall_timeout{30};
};

struct FetchOptions {
  // Extra trust anchors (a PEM file) used in place of the system's; empty keeps the system's.
  std::string ca_file;
  // Asked now and then during a transfer; true stops it (the program is ending). Must not throw.
  std::function<bool()> stop_requested;
};

struct FetchedText {
  long status = 0;
  std::string body;
};

// Receives the body of a successful (200) answer in order.
struct BodySink {
  // Told once before the first chunk; the declared length, when the server gave one.
  std::function<void(std::optional<std::uint64_t> length)> started;
  // False stops the transfer.
  std::function<bool(const char* data, std::size_t size)> chunk;
};

// GET over HTTPS only: redirects may lead only to HTTPS, certificates are always verified.
Result<FetchedText> fetch_text(const std::string& url, const FetchLimits& limits,
                               const FetchOptions& options);
Result<void> fetch_to_sink(const std::string& url, const FetchLimits& limits,
                           const FetchOptions& options, const BodySink& sink);

}  // namespace qor::fw::updater
