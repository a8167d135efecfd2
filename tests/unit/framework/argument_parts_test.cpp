#include "framework/core/dispatch/argument_parts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::fw {
namespace {

TEST(ArgumentParts, JoinsEachTextsPartsInOrderAndForgetsThemWhenTaken) {
  ArgumentParts texts;
  texts.add("1", "data", u"abc");
  texts.add("2", "data", u"xyz");
  texts.add("1", "data", u"def");
  texts.add("1", "more", u"ghi");
  // The texts and their names.
  EXPECT_EQ(texts.bytes_held(), 12u + 12u);
  const auto first = texts.take("1", {{"data", 6}, {"more", 3}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (ArgumentParts::Texts{{"data", "abcdef"}, {"more", "ghi"}}));
  EXPECT_EQ(texts.bytes_held(), 3u + 4u);
  const auto again = texts.take("1", {});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(texts.take("2", {{"data", 3}}).value(), (ArgumentParts::Texts{{"data", "xyz"}}));
  EXPECT_EQ(texts.bytes_held(), 0u);
}

struct Refusal {
  const char* name;
  std::size_t max_bytes;
  std::vector<std::pair<std::string, std::u16string>> parts;  // (text name, part) of call "1"
  const char* expected_error;
};

class ArgumentPartsRefuses : public ::testing::TestWithParam<Refusal> {};

// A refused call's texts are freed at once, its later parts dropped, and it is refused when it
// arrives; its id then starts afresh.
TEST_P(ArgumentPartsRefuses, TheCallWhenItArrives) {
  const auto& c = GetParam();
  ArgumentParts texts(c.max_bytes);
  for (const auto& [name, part] : c.parts) texts.add("1", name, part);
  EXPECT_EQ(texts.bytes_held(), 0u);
  ArgumentParts::Lengths lengths;
  for (const auto& [name, part] : c.parts) lengths[name] += part.size();
  const auto taken = texts.take("1", lengths);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), c.expected_error);
  texts.add("1", "data", u"ok");
  EXPECT_EQ(texts.take("1", {{"data", 2}}).value(), (ArgumentParts::Texts{{"data", "ok"}}));
}

std::vector<std::pair<std::string, std::u16string>> seventeen_texts() {
  std::vector<std::pair<std::string, std::u16string>> parts;
  for (int i = 0; i < 17; ++i) parts.emplace_back("t" + std::to_string(i), u"x");
  return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentPartsRefuses,
    ::testing::Values(
        Refusal{
            "OverTheLimitInOnePart", 8, {{"data", u"123456789"}}, "arguments larger than 8 bytes"},
        Refusal{"OverTheLimitAcrossParts",
                8,
                {{"data", u"1234"}, {"data", u"5678"}, {"data", u"9"}, {"data", u"1"}},
                "arguments larger than 8 bytes"},
        Refusal{"TooManyTexts", 1024, seventeen_texts(), "more than 16 texts sent apart"},
        // Empty texts under long names hold memory all the same.
        Refusal{"NamesCountTowardTheLimit",
                16,
                {{"name-of-eight", u""}, {"another-name", u""}},
                "arguments larger than 16 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is shared: one call's texts leave less room for every other call in progress.
TEST(ArgumentParts, TheLimitCountsEveryCallInProgress) {
  ArgumentParts texts(18);
  texts.add("1", "data", u"123456");
  texts.add("2", "data", u"12345");
  EXPECT_FALSE(texts.take("2", {{"data", 5}}));
  EXPECT_EQ(texts.take("1", {{"data", 6}}).value(), (ArgumentParts::Texts{{"data", "123456"}}));
}

// A call arrives whole or is refused: past sixteen calls in progress nothing more is kept, and a
// call that lost a part to that limit is refused even when its later parts found room.
TEST(ArgumentParts, ACallThatLostAPartIsRefusedWhole) {
  ArgumentParts texts;
  for (std::size_t i = 0; i < ArgumentParts::kMaxCallsInProgress; ++i) {
    texts.add(std::to_string(i), "data", u"x");
  }
  texts.add("late", "data", u"B");
  texts.add("late", "more", u"M");
  ASSERT_TRUE(texts.take("0", {{"data", 1}}));
  texts.add("late", "data", u"C");
  texts.add("late", "more", u"N");
  EXPECT_EQ(texts.take("late", {{"data", 2}, {"more", 2}}).error(),
            "the text `data` did not arrive whole");
  EXPECT_EQ(texts.bytes_held(), std::size_t(15 * 5));
  texts.clear();
  EXPECT_EQ(texts.bytes_held(), 0u);
  texts.add("late", "data", u"x");
  EXPECT_EQ(texts.take("late", {{"data", 1}}).value(), (ArgumentParts::Texts{{"data", "x"}}));
}

// What the call names must be exactly what arrived.
TEST(ArgumentParts, TheCallsLengthsMustMatchWhatArrived) {
  struct Case {
    const char* name;
    ArgumentParts::Lengths lengths;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a text shorter than named",
       {{"data", 7}, {"more", 2}},
       "the text `data` did not arrive whole"},
      {"a text longer than named",
       {{"data", 5}, {"more", 2}},
       "the text `data` did not arrive whole"},
      {"a named text missing",
       {{"data", 6}, {"more", 2}, {"other", 1}},
       "the text `other` did not arrive whole"},
      {"a text sent and not named",
       {{"data", 6}},
       "a text sent apart is not among the call's texts"},
  };
  for (const auto& c : cases) {
    ArgumentParts texts;
    texts.add("1", "data", u"abc");
    texts.add("1", "data", u"def");
    texts.add("1", "more", u"gh");
    const auto taken = texts.take("1", c.lengths);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error(), c.error) << c.name;
    EXPECT_EQ(texts.bytes_held(), 0u) << c.name;
  }
}

// A surrogate pair split between two parts is joined whole; a unit left unpaired becomes U+FFFD
// as it would in a text sent whole.
TEST(ArgumentParts, JoinsPartsAsUtf16) {
  struct Case {
    std::vector<std::u16string> parts;
    std::string joined;
  };
  const std::u16string smile = u"\U0001F600";
  const std::vector<Case> cases = {
      {{u"a" + smile.substr(0, 1), smile.substr(1) + u"b"},
       "a\xF0\x9F\x98\x80"
       "b"},
      {{u"a" + smile.substr(0, 1), u"", smile.substr(1)}, "a\xF0\x9F\x98\x80"},
      {{u"\u00e9" + smile.substr(0, 1)}, "\xC3\xA9\xEF\xBF\xBD"},
      {{smile.substr(0, 1), u"x"}, "\xEF\xBF\xBDx"},
      {{smile.substr(1), u"x"}, "\xEF\xBF\xBDx"},
      {{smile.substr(0, 1) + smile.substr(0, 1), smile.substr(1)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ArgumentParts texts;
    for (const auto& part : cases[i].parts) texts.add("1", "data", part);
    std::size_t units = 0;
    for (const auto& part : cases[i].parts) units += part.size();
    EXPECT_EQ(texts.take("1", {{"data", units}}).value(),
              (ArgumentParts::Texts{{"data", cases[i].joined}}))
        << i;
    EXPECT_EQ(texts.bytes_held(), 0u) << i;
  }
}

// A call id longer than the page API's own is not kept: the call arrives without its texts.
TEST(ArgumentParts, KeepsNothingForAnOverlongCallId) {
  ArgumentParts texts;
  const std::string id(ArgumentParts::kMaxCallIdBytes + 1, '7');
  texts.add(id, "data", u"x");
  EXPECT_EQ(texts.bytes_held(), 0u);
  EXPECT_EQ(texts.take(id, {{"data", 1}}).error(), "the text `data` did not arrive whole");
}

}  // namespace
}  // namespace qor::fw
