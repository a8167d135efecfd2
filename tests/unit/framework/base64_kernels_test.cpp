// Every kernel this processor runs must give exactly the scalar codec's answers: the same text for
// any bytes, and for any text the same bytes or the same error message.

#include "framework/core/text/base64_kernels.hpp"

#include <gtest/gtest.h>

#include <random>

#include "framework/core/text/base64_codec.hpp"

namespace qor::fw {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

class Base64KernelTest : public ::testing::TestWithParam<const Base64Kernel*> {
 protected:
  const Base64Kernel& kernel() const { return *GetParam(); }

  void expect_decodes_as_scalar(std::string_view text) const {
    const auto expected = decode_base64(text, kBase64Scalar);
    const auto got = decode_base64(text, kernel());
    ASSERT_EQ(got.error, expected.error) << "text: " << text;
    ASSERT_EQ(got.bytes, expected.bytes) << "text: " << text;
  }
};

TEST(Base64Kernels, ScalarIsLastAndTheChoiceIsTheFastest) {
  const auto kernels = base64_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.back(), &kBase64Scalar);
  EXPECT_EQ(&base64_kernel(), kernels.front());
}

TEST_P(Base64KernelTest, EncodesAndDecodesEveryLengthAsScalar) {
  std::mt19937 random(11);
  for (std::size_t length = 0; length <= 200; ++length) {
    const auto bytes = random_bytes(random, length);
    const auto text = encode_base64(bytes, kernel());
    ASSERT_EQ(text, encode_base64(bytes, kBase64Scalar)) << "length " << length;
    const auto decoded = decode_base64(text, kernel());
    ASSERT_FALSE(decoded.error) << text;
    ASSERT_EQ(decoded.bytes, bytes) << "length " << length;
  }
}

TEST_P(Base64KernelTest, RoundTripsLongBuffersOfEveryByte) {
  std::mt19937 random(12);
  for (std::size_t length : {4095u, 16384u, 65536u + 7u}) {
    const auto bytes = random_bytes(random, length);
    const auto text = encode_base64(bytes, kernel());
    ASSERT_EQ(text, encode_base64(bytes, kBase64Scalar));
    const auto decoded = decode_base64(text, kernel());
    ASSERT_FALSE(decoded.error);
    ASSERT_EQ(decoded.bytes, bytes);
  }
}

// Each of the 256 byte values at each place in a vector's width, in a text long enough for every
// kernel's loop: the nibble lookups and value offsets are checked for every character.
TEST_P(Base64KernelTest, JudgesEveryCharacterAtEveryPlaceAsScalar) {
  std::mt19937 random(13);
  const std::string clean = encode_base64(random_bytes(random, 150), kBase64Scalar);
  ASSERT_EQ(clean.size(), 200u);
  for (std::size_t place = 0; place < 64; ++place) {
    for (int c = 0; c < 256; ++c) {
      std::string text = clean;
      text[place] = static_cast<char>(c);
      text[place + 64] = static_cast<char>(c);
      expect_decodes_as_scalar(text);
    }
  }
}

// A whole vector's worth of each symbol: every value maps back right in every lane.
TEST_P(Base64KernelTest, DecodesRunsOfEachSymbol) {
  for (const char symbol : kAlphabet) {
    expect_decodes_as_scalar(std::string(128, symbol));
  }
}

// Rejected and accepted texts of every kind, behind clean prefixes of every length up to past a
// few vector widths, so that the fault lands in and after each kernel's blocks.
TEST_P(Base64KernelTest, AgreesOnEdgeCasesBehindEveryPrefix) {
  const std::string cases[] = {
      "Zm9v Zm9v",
      "Zm9v\n",
      "Zm9vYmFy\r\n",
      "Zm-v",
      "Zm_v",
      "\xc3\xa9Zm9",
      std::string("Zm9\0", 4),
      "Zg==\n",
      "Zg==\r\n",
      "Zg==Zm9v",
      "=Zm9",
      "Z===",
      "====",
      "Zm9v=",
      "Zm=v",
      "Zm9==",
      "Zm9v=Zm9",
      "Z",
      "Zm9vY",
      "Zg",
      "Zm8",
      "Zg=",
      "Zh==",
      "Zm9=",
      "Zm9vZm/=",
      "Zg==",
      "Zm8=",
      "Zm9v",
      "+/8=",
      "",
      "\x80",
      "\x7f",
      "\xff",
      "\t",
      "-_",
  };
  std::mt19937 random(14);
  const std::string prefix_source = encode_base64(random_bytes(random, 150), kBase64Scalar);
  for (std::size_t prefix = 0; prefix <= 200; prefix += 4) {
    for (const auto& tail : cases) {
      expect_decodes_as_scalar(prefix_source.substr(0, prefix) + tail);
      // The same fault placed inside the prefix instead, with clean text after it.
      expect_decodes_as_scalar(prefix_source.substr(0, prefix) + tail +
                               prefix_source.substr(prefix));
    }
  }
}

// Valid texts with a few characters overwritten by anything, and texts of pure noise over the
// alphabet, the padding and a few strangers.
TEST_P(Base64KernelTest, AgreesOnRandomGarbage) {
  std::mt19937 random(15);
  constexpr std::string_view kNoise = "AZaz09+/==== \n\r\t-_.\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = random() % 201;
    std::string text;
    if (round % 2 == 0) {
      text = encode_base64(random_bytes(random, length), kBase64Scalar);
      const int faults = static_cast<int>(random() % 3);
      for (int i = 0; i < faults && !text.empty(); ++i) {
        text[random() % text.size()] = static_cast<char>(random());
      }
    } else {
      for (std::size_t i = 0; i < length; ++i) text += kNoise[random() % kNoise.size()];
    }
    expect_decodes_as_scalar(text);
  }
}

std::string kernel_name(const ::testing::TestParamInfo<const Base64Kernel*>& info) {
  return std::string(info.param->name);
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, Base64KernelTest, ::testing::ValuesIn(base64_kernels()),
                         kernel_name);

}  // namespace
}  // namespace qor::fw
