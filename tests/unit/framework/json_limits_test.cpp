/*
 * Checks json_limit_breach, which judges a value already in memory by depth and by estimated size
 * and answers with nothing or with the reason as text. The values are built in code and their
 * compact text serves as the measure: the depth must agree with json_nesting_depth on that text,
 * and the size estimate may never fall below its length. For a lone string the estimate must equal
 * that length.
 */
#include "framework/core/text/json_limits.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

// Wraps the value from the inside outwards, so the helper itself doesn't recurse: depth 3 gives
// [[[]]]. The innermost array counts as the first level, which is why the loop starts at 1.
JsonValue arrays_nested(std::size_t depth) {
  JsonValue value = JsonValue::array();
  for (std::size_t i = 1; i < depth; ++i) {
    JsonValue outer = JsonValue::array();
    // Moved, since a copy would duplicate the whole chain at every level.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(JsonLimits, NestingIsCountedLikeTheParserCountsIt) {
  EXPECT_EQ(json_limit_breach(JsonValue(5)), std::nullopt);
  EXPECT_EQ(json_limit_breach(arrays_nested(kMaxJsonDepth)), std::nullopt);
  EXPECT_EQ(json_nesting_depth(arrays_nested(kMaxJsonDepth).dump()), kMaxJsonDepth);
  EXPECT_EQ(json_limit_breach(arrays_nested(kMaxJsonDepth + 1)), "nested deeper than 512 levels");
  JsonValue object_chain = JsonValue::object();
  // {} is one level and each round adds one around it, so three rounds make four: limit 4 passes
  // and limit 3 fails. The number beside "k" shows that a sibling adds no depth.
  for (int i = 0; i < 3; ++i) object_chain = JsonValue{{"k", std::move(object_chain)}, {"n", 1}};
  EXPECT_EQ(json_limit_breach(object_chain, 4), std::nullopt);
  EXPECT_EQ(json_limit_breach(object_chain, 3), "nested deeper than 3 levels");
}

TEST(JsonLimits, AFiftyThousandDeepValueIsJudgedWithoutRecursion) {
  EXPECT_EQ(json_limit_breach(arrays_nested(50000)), "nested deeper than 512 levels");
  // With the limit above the depth the walk can't stop early and has to go through all 50000
  // levels.
  EXPECT_EQ(json_limit_breach(arrays_nested(50000), 100000), std::nullopt);
}

TEST(JsonLimits, SizeCountsStringsKeysAndElementsNeverBelowTheWrittenText) {
  const std::vector<JsonValue> values = {
      JsonValue("text"), JsonValue{{"key", "value"}, {"k2", {1, 2.5, -3, true, nullptr}}},
      JsonValue::array({JsonValue::object(), JsonValue::array(), ""})};
  for (const auto& value : values) {
    const std::size_t written = value.dump().size();
    // Mixed values are only estimated: four times the written size must be enough, while one byte
    // less than the written size must be refused.
    EXPECT_EQ(json_limit_breach(value, kMaxJsonDepth, written * 4), std::nullopt) << value;
    EXPECT_NE(json_limit_breach(value, kMaxJsonDepth, written - 1), std::nullopt) << value;
  }
  EXPECT_EQ(json_limit_breach(JsonValue(std::string(100, 'x')), kMaxJsonDepth, 50),
            "larger than 50 bytes");
}

// Escaping counts: a text of controls is written six times as long as it is, and a key is a text
// like any other. For a text the estimate is the written size itself.
TEST(JsonLimits, SizeCountsEscapingAsWritten) {
  const std::vector<JsonValue> values = {
      JsonValue(std::string(1000, '\x01')),
      JsonValue(std::string(1000, '"')),
      JsonValue("tab\tnew\nline\\back\rret\bbs\fff\x1f\x7f"),
      JsonValue("caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"),
      JsonValue("bad \xFF\xC3 utf-8 \xED\xA0\x80"),
      JsonValue{{std::string(100, '\n'), "v"}},
  };
  for (const auto& value : values) {
    const std::size_t written = json_to_string_compact(value).size();
    if (value.is_string()) {
      EXPECT_EQ(json_limit_breach(value, kMaxJsonDepth, written), std::nullopt) << written;
    }
    EXPECT_NE(json_limit_breach(value, kMaxJsonDepth, written - 1), std::nullopt) << written;
  }
  EXPECT_EQ(json_limit_breach(JsonValue(std::string(1000, '\x01')), kMaxJsonDepth, 5000),
            "larger than 5000 bytes");
}

// ASCII is counted many bytes at a time: an escaped or multi-byte character anywhere in texts
// around that step is still counted as written.
TEST(JsonLimits, SizeOfTextsAroundTheStepIsTheWrittenSize) {
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x7f", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string ascii(length, 'a');
    for (const auto& special : specials) {
      for (std::size_t at = 0; at <= length; ++at) {
        const JsonValue text(ascii.substr(0, at) + special + ascii.substr(at));
        const std::size_t written = json_to_string_compact(text).size();
        // Together the two checks pin the estimate to one number. "a", a newline and "a" are
        // written as six bytes, quotes included: a limit of 6 passes and 5 is refused.
        EXPECT_EQ(json_limit_breach(text, kMaxJsonDepth, written), std::nullopt) << text;
        EXPECT_NE(json_limit_breach(text, kMaxJsonDepth, written - 1), std::nullopt) << text;
      }
    }
  }
}

}  // namespace
}  // namespace qor::fw
