/*
 * Turns Brotli-compressed pages held in memory into HTML answers. A request path is looked up in
 * the table, and its bytes are decompressed anew for each request, since the result is not kept.
 * Failures carry a text out of the decoder, but serving reduces them to no page.
 */
#include "framework/core/app/embedded_pages.hpp"

#include <brotli/decode.h>

#include <memory>

namespace qor::fw {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("brotli: out of memory");
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t buffer[16 * 1024];
  while (true) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Appended before the result is examined, because the final call delivers bytes too: a
    // 40,000-byte page arrives as 16,384, 16,384 and 7,232.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered at the start, so a wish for more means it ended early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
    return fail(std::string("brotli: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::optional<EmbeddedPage> EmbeddedPages::serve(std::string_view path) const {
  const auto it = pages_.find(path);
  if (it == pages_.end()) return std::nullopt;
  auto body = brotli_decompress(it->second);
  if (!body) return std::nullopt;
  return EmbeddedPage{"text/html", std::move(*body)};
}

}  // namespace qor::fw
