#include "framework/core/call_texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::fw {
namespace {

TEST(CallTexts, JoinsEachTextsPartsInOrderAndForgetsThemWhenTaken) {
  CallTexts texts;
  texts.add("1", "data", "abc");
  texts.add("2", "data", "xyz");
  texts.add("1", "data", "def");
  texts.add("1", "more", "ghi");
  EXPECT_EQ(texts.bytes_held(), 12u);
  const auto first = texts.take("1");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (CallTexts::Texts{{"data", "abcdef"}, {"more", "ghi"}}));
  EXPECT_EQ(texts.bytes_held(), 3u);
  const auto again = texts.take("1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(texts.take("2").value(), (CallTexts::Texts{{"data", "xyz"}}));
  EXPECT_EQ(texts.bytes_held(), 0u);
}

struct Refusal {
  const char* name;
  std::size_t max_bytes;
  std::vector<std::pair<std::string, std::string>> parts;  // (text name, part) of call "1"
  const char* expected_error;
};

class CallTextsRefuses : public ::testing::TestWithParam<Refusal> {};

// A refused call's texts are freed at once, its later parts dropped, and it is refused when it
// arrives; its id then starts afresh.
TEST_P(CallTextsRefuses, TheCallWhenItArrives) {
  const auto& c = GetParam();
  CallTexts texts(c.max_bytes);
  for (const auto& [name, part] : c.parts) texts.add("1", name, part);
  EXPECT_EQ(texts.bytes_held(), 0u);
  const auto taken = texts.take("1");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), c.expected_error);
  texts.add("1", "data", "ok");
  EXPECT_EQ(texts.take("1").value(), (CallTexts::Texts{{"data", "ok"}}));
}

std::vector<std::pair<std::string, std::string>> seventeen_texts() {
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 17; ++i) parts.emplace_back("t" + std::to_string(i), "x");
  return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallTextsRefuses,
    ::testing::Values(
        Refusal{
            "OverTheLimitInOnePart", 8, {{"data", "123456789"}}, "arguments larger than 8 bytes"},
        Refusal{"OverTheLimitAcrossParts",
                8,
                {{"data", "1234"}, {"data", "5678"}, {"data", "9"}, {"data", "1"}},
                "arguments larger than 8 bytes"},
        Refusal{"TooManyTexts", 1024, seventeen_texts(), "more than 16 texts sent apart"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is shared: one call's texts leave less room for every other call in progress.
TEST(CallTexts, TheLimitCountsEveryCallInProgress) {
  CallTexts texts(10);
  texts.add("1", "data", "123456");
  texts.add("2", "data", "12345");
  EXPECT_FALSE(texts.take("2"));
  EXPECT_EQ(texts.take("1").value(), (CallTexts::Texts{{"data", "123456"}}));
}

// Past sixteen calls in progress nothing more is kept: that call arrives without its texts.
TEST(CallTexts, KeepsAtMostSixteenCallsInProgress) {
  CallTexts texts;
  for (std::size_t i = 0; i < CallTexts::kMaxCallsInProgress; ++i) {
    texts.add(std::to_string(i), "data", "x");
  }
  texts.add("extra", "data", "x");
  EXPECT_TRUE(texts.take("extra").value().empty());
  texts.clear();
  EXPECT_EQ(texts.bytes_held(), 0u);
  texts.add("extra", "data", "x");
  EXPECT_EQ(texts.take("extra").value(), (CallTexts::Texts{{"data", "x"}}));
}

}  // namespace
}  // namespace qor::fw
