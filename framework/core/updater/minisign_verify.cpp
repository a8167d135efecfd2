/*
 * Checks a minisign signature over an open file with libsodium. Key and signature each arrive as a
 * whole minisign text file wrapped in Base64, so they are decoded twice: the outer layer gives the
 * lines, the inner one the raw bytes of a line. The parsed key supplies the key id and key bytes
 * that verify_minisign compares and verifies with. The file's signature is checked first, then the
 * one over the trusted comment, and the comment is returned only when both hold.
 */
#include "framework/core/updater/minisign_verify.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace qor::fw::updater {
namespace {

constexpr std::size_t kMaxSignatureText = 8 * 1024;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<void> sodium_ready() {
  // sodium_init may be called repeatedly: it answers 1 when the library is ready already, so only
  // a negative value is a failure.
  if (sodium_init() < 0) return fail("the signature library could not start");
  return {};
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || max_bytes == 0) return std::nullopt;
  std::vector<std::uint8_t> out(max_bytes);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, the decoder can succeed yet stop at the first character that is not
  // Base64; comparing `end` with the end of the text rejects such trailing characters. Output
  // beyond max_bytes fails as well.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file: "\n" separated, a "\r" before it dropped, no trailing empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // For a last line without "\n", `end` is npos and substr takes the rest, so "a\nb" and
    // "a\nb\n" both give two lines.
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Two hex digits and the terminating null.
  char digits[3];
  // minisign prints key ids with the bytes in reverse order
  for (std::size_t i = size; i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", data[i]);
    out += digits;
  }
  return out;
}

// Reads the whole file from its start, whatever the descriptor's offset.
template <typename Consume>
Result<void> read_from_start(int fd, Consume consume) {
  std::uint8_t buffer[64 * 1024];
  for (off_t offset = 0;;) {
    const auto n = ::pread(fd, buffer, sizeof buffer, offset);
    // An interrupted read is repeated at the same offset, so no bytes are skipped or consumed
    // twice.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("the download could not be read");
    if (n == 0) return {};
    consume(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file) {
  if (auto ready = sodium_ready(); !ready) return fail(ready.error());
  if (base64_file.size() > kMaxSignatureText)
    return fail("the update key is not a minisign public key");
  // Decoded bytes are never more than the Base64 characters they came from, so the text's own size
  // is a sufficient bound.
  const auto file = from_base64(base64_file, base64_file.size());
  if (!file) return fail("the update key is not Base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // The lines are views into `file`, which must outlive them.
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("the update key is not a minisign public key");
  }
  const auto raw = from_base64(lines[1], 64);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the update key is not a minisign Ed25519 public key");
  }
  MinisignPublicKey key;
  // The 42 bytes are 2 of algorithm, 8 of key id (2 to 9) and 32 of key (10 to 41).
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<std::string> verify_minisign(int file, std::string_view base64_signature,
                                    const MinisignPublicKey& key) {
  if (auto ready = sodium_ready(); !ready) return fail(ready.error());
  if (base64_signature.empty()) return fail("the signature is empty");
  if (base64_signature.size() > kMaxSignatureText) return fail("the signature is too long");
  const auto decoded = from_base64(base64_signature, base64_signature.size());
  if (!decoded) return fail("the signature is not Base64 text");
  const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a minisign signature file");
  }
  const auto signature = from_base64(lines[1], 128);
  // 74 bytes: 2 of algorithm, 8 of key id and 64 of Ed25519 signature.
  if (!signature || signature->size() != 74) return fail("the signature line is malformed");
  const auto global = from_base64(lines[3], 128);
  if (!global || global->size() != 64) return fail("the trusted comment's signature is malformed");

  const std::string algorithm(signature->begin(), signature->begin() + 2);
  // "Ed" signs the file's bytes themselves, "ED" their 64-byte BLAKE2b hash.
  if (algorithm != "Ed" && algorithm != "ED") {
    return fail("the signature uses an unknown algorithm");
  }
  // A matching id proves nothing about the file; this comparison gives a clearer message than a
  // failed signature would.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return fail("the update is signed with another key (key id " + hex(signature->data() + 2, 8) +
                ", expected " + hex(key.key_id.data(), 8) + ")");
  }
  const std::uint8_t* sig = signature->data() + 10;

  bool valid = false;
  if (algorithm == "ED") {
    crypto_generichash_state state;
    // The hash is built up chunk by chunk, so memory use does not grow with the size of the file.
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    auto read = read_from_start(file, [&](const std::uint8_t* data, std::size_t size) {
      crypto_generichash_update(&state, data, size);
    });
    if (!read) return fail(read.error());
    crypto_generichash_final(&state, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    // The detached check takes the message as one buffer, so in this form the whole file is held
    // in memory.
    std::vector<std::uint8_t> data;
    auto read = read_from_start(file, [&](const std::uint8_t* chunk, std::size_t size) {
      data.insert(data.end(), chunk, chunk + size);
    });
    if (!read) return fail(read.error());
    valid = crypto_sign_verify_detached(sig, data.data(), data.size(), key.key.data()) == 0;
  }
  if (!valid) return fail("the update's signature does not match the download");

  const auto comment = lines[2].substr(kTrustedPrefix.size());
  // The second signature covers the 64 signature bytes followed by the comment without its prefix.
  // This ties the comment to this one signature: a comment taken from another signature file fails
  // here, even when the same key signed it.
  std::vector<std::uint8_t> signed_comment(sig, sig + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("the signature's trusted comment is not signed by the update key");
  }
  return std::string(comment);
}

}  // namespace qor::fw::updater
