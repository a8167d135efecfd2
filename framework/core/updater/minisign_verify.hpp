#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"

namespace qor::fw::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The configured key: Base64 of a minisign public-key file (a comment line and the key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file);

// Checks the open `file` (read from its start) against `base64_signature`, the Base64 text of a
// minisign signature file: the key id, the signature over the file (plain "Ed" or BLAKE2b-512
// prehashed "ED") and the global signature over the trusted comment. Answers the trusted comment.
Result<std::string> verify_minisign(int file, std::string_view base64_signature,
                                    const MinisignPublicKey& key);

}  // namespace qor::fw::updater
