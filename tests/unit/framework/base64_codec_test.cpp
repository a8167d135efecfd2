/*
 * Checks Base64 encoding and decoding through fixed text pairs, seeded random buffers and a table
 * of malformed inputs. Decoding yields both bytes and an optional error, so the tests look at the
 * error first and then at the bytes. Accepted texts must give back the original bytes, while
 * rejected ones must give an exact message and no bytes. The two small helpers convert between
 * text and byte buffers so that expectations can be written as literals.
 */
#include "framework/core/text/base64_codec.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qor::fw {
namespace {

// The span views the caller's characters without copying, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Base64Codec, EncodesTheRfc4648Vectors) {
  // The last two rows reach the symbols "+" and "/": bytes FB FF split into the six-bit values 62,
  // 63 and 60, giving "+/8" and one "=".
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(bytes_of(plain)), encoded);
    const auto decoded = decode_base64(encoded);
    EXPECT_FALSE(decoded.error) << encoded << ": " << decoded.error.value_or("");
    EXPECT_EQ(text_of(decoded.bytes), plain);
  }
}

TEST(Base64Codec, RoundTripsEveryLengthAndByte) {
  // The fixed seed repeats the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const auto text = encode_base64(bytes);
    ASSERT_EQ(text.size(), base64_encoded_length(length));
    const auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded.error) << text;
    ASSERT_EQ(decoded.bytes, bytes);
  }
}

TEST(Base64Codec, SizesOfOneReadAndOneByte) {
  const std::vector<std::uint8_t> full_read(15000, 0xAB);
  // 15000 bytes are 5000 whole groups of three, each becoming four symbols, so no padding is
  // added.
  EXPECT_EQ(encode_base64(full_read).size(), 20000u);
  const std::string one_byte = encode_base64(bytes_of("\x01"));
  EXPECT_EQ(one_byte.size(), 4u);
  EXPECT_EQ(one_byte.substr(2), "==");
}

struct Rejection {
  // Held as std::string because one case contains a NUL, which a plain C string would cut short.
  std::string text;
  std::string message;
};

// Every way a text can fail, with the message the page gets.
TEST(Base64Codec, RejectsWithTheDecoderMessages) {
  // For spare bits, "Zh==" fails because "h" is 33 (100001) and a single byte uses only its top
  // two bits; "g", 32, leaves the other four zero.
  const Rejection cases[] = {
      // a character outside the alphabet, wherever it stands
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
      {std::string("Zm9\0", 4), "Invalid symbol 0, offset 3."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {"Zg==\r\n", "Invalid symbol 61, offset 2."},
      // "=" that is not the final padding
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9==", "Invalid symbol 61, offset 3."},
      {"Zm9v=Zm9", "Invalid symbol 61, offset 4."},
      // a final group of a single symbol
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vYmFyZ", "Invalid input length: 9"},
      // a final group of two or three symbols not filled up to four
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // spare bits of the last symbol set
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm/=", "Invalid last symbol 47, offset 6."},
  };
  for (const auto& [text, message] : cases) {
    const auto decoded = decode_base64(text);
    // Stops the test here if there is no error, since the next line dereferences it.
    ASSERT_TRUE(decoded.error) << "accepted " << text;
    EXPECT_EQ(*decoded.error, message) << "for " << text;
    // Holds even when valid groups precede the fault, as in "Zm9v\n".
    EXPECT_TRUE(decoded.bytes.empty());
  }
}

TEST(Base64Codec, EmptyTextIsNoBytes) {
  const auto decoded = decode_base64("");
  EXPECT_FALSE(decoded.error);
  EXPECT_TRUE(decoded.bytes.empty());
}

}  // namespace
}  // namespace qor::fw
