#include "framework/core/text/base64_codec.hpp"

#include <array>
#include <cstring>

namespace qor::fw {
namespace {

constexpr char kPad = '=';
constexpr std::uint8_t kNotSymbol = 0xFF;

// Two output characters for every 12-bit value: one lookup per half of a 3-byte group.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t v = 0; v < table.size(); ++v)
    table[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]};
  return table;
}

// The 6-bit value of a symbol at position `slot` of a group, already shifted into place; anything
// outside the alphabet sets bit 24, so one OR of four lookups tells whether a group is clean.
constexpr std::uint32_t kInvalidSlotValue = 0x01000000;

constexpr std::array<std::uint32_t, 256> make_slot_table(unsigned slot) {
  const auto symbols = base64_symbol_values<256>(kNotSymbol);
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = symbols[c] == kNotSymbol ? kInvalidSlotValue
                                        : std::uint32_t{symbols[c]} << (6 * (3 - slot));
  }
  return table;
}

constexpr auto kPairs = make_pair_table();
constexpr auto kSymbols = base64_symbol_values<256>(kNotSymbol);
constexpr auto kSlot0 = make_slot_table(0);
constexpr auto kSlot1 = make_slot_table(1);
constexpr auto kSlot2 = make_slot_table(2);
constexpr auto kSlot3 = make_slot_table(3);

bool is_symbol(char c) {
  return kSymbols[static_cast<unsigned char>(c)] != kNotSymbol;
}

std::uint32_t group_value(const unsigned char* p) {
  return kSlot0[p[0]] | kSlot1[p[1]] | kSlot2[p[2]] | kSlot3[p[3]];
}

Base64DecodedInto rejected(std::string message) {
  return Base64DecodedInto{0, std::move(message)};
}

std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

// The first character from `from` on that is neither a symbol nor part of the final padding.
// Padding is a run of "=" that ends the text and starts at position 2 or 3 of the final group.
std::optional<std::size_t> first_invalid_symbol(std::string_view text, std::size_t final_group,
                                                std::size_t from) {
  const auto last_symbol = text.find_last_not_of(kPad);
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == kPad) {
      const bool final_padding =
          i >= final_group + 2 && (last_symbol == std::string_view::npos || i > last_symbol);
      if (!final_padding) return i;
    } else if (!is_symbol(text[i])) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

void encode_base64_into(std::span<const std::uint8_t> bytes, char* out,
                        const Base64Kernel& kernel) {
  const std::size_t bulk = kernel.encode_blocks(bytes.data(), bytes.size(), out);
  const std::uint8_t* in = bytes.data() + bulk;
  std::size_t left = bytes.size() - bulk;
  out += bulk / 3 * 4;
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (left == 0) return;
  const std::uint32_t v = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
  out[0] = kBase64Alphabet[v >> 18];
  out[1] = kBase64Alphabet[(v >> 12) & 63];
  out[2] = left == 2 ? kBase64Alphabet[(v >> 6) & 63] : kPad;
  out[3] = kPad;
}

std::string encode_base64(std::span<const std::uint8_t> bytes, const Base64Kernel& kernel) {
  std::string text(base64_encoded_length(bytes.size()), '\0');
  encode_base64_into(bytes, text.data(), kernel);
  return text;
}

Base64Decoded decode_base64(std::string_view text, const Base64Kernel& kernel) {
  Base64Decoded decoded;
  decoded.bytes.resize(base64_decode_room(text.size()));
  auto into = decode_base64_into(text, decoded.bytes.data(), kernel);
  if (into.error) return {{}, std::move(into.error)};
  decoded.bytes.resize(into.size);
  return decoded;
}

Base64DecodedInto decode_base64_into(std::string_view text, std::uint8_t* out,
                                     const Base64Kernel& kernel) {
  if (text.empty()) return {};
  const std::size_t remainder = text.size() % 4;
  const std::size_t final_group = text.size() - (remainder == 0 ? 4 : remainder);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // A stray character after whole groups (a trailing line break, typically) is what is wrong with
  // the text: name it rather than any padding before it.
  if (remainder == 1 && text.back() != kPad && !is_symbol(text.back())) {
    return rejected(invalid_symbol(text.back(), text.size() - 1));
  }

  // Whole groups before the final one: the kernel takes the clean blocks at the front, the slot
  // tables the rest up to the first group that is not clean.
  std::uint8_t* const start = out;
  const std::size_t bulk = kernel.decode_blocks(text.data(), final_group, out);
  out += bulk / 4 * 3;
  for (std::size_t i = bulk; i < final_group; i += 4, out += 3) {
    const std::uint32_t v = group_value(in + i);
    if (v & kInvalidSlotValue) {
      const auto at = first_invalid_symbol(text, final_group, 0);
      return rejected(invalid_symbol(text[*at], *at));
    }
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }

  // The groups before were clean, so only the final one can still hold a stray character.
  if (const auto at = first_invalid_symbol(text, final_group, final_group)) {
    return rejected(invalid_symbol(text[*at], *at));
  }
  const std::string_view last = text.substr(final_group);
  const std::size_t symbols =
      last.find(kPad) == std::string_view::npos ? last.size() : last.find(kPad);
  if (symbols == 1) return rejected("Invalid input length: " + std::to_string(text.size()));
  if (last.size() != 4) return rejected("Invalid padding");

  std::uint32_t v = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    v |= std::uint32_t{kSymbols[static_cast<unsigned char>(last[i])]} << (6 * (3 - i));
  }
  const std::size_t byte_count = symbols - 1;
  const std::uint32_t spare_bits = v & (0xFFFFFFu >> (8 * byte_count));
  if (spare_bits != 0) {
    const std::size_t offset = final_group + symbols - 1;
    return rejected("Invalid last symbol " +
                    std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
                    std::to_string(offset) + ".");
  }
  for (std::size_t i = 0; i < byte_count; ++i)
    out[i] = static_cast<std::uint8_t>(v >> (16 - 8 * i));
  return {static_cast<std::size_t>(out - start) + byte_count, std::nullopt};
}

}  // namespace qor::fw
