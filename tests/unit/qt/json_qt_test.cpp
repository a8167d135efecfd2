/*
 * Checks the conversions between the framework's JsonValue and Qt's QJsonValue. Parsed text goes
 * through to_qjson and back through to_json and must lose nothing, while values built on the Qt
 * side go through to_json alone to test number kinds and the nesting limit.
 */
#include "framework/qt/json_qt.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qor::fw::qt {
namespace {

struct RoundTrip {
  const char* json;
};

class JsonQtRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// What the page sends comes back unchanged after the trip through the framework's JSON.
TEST_P(JsonQtRoundTrip, KeepsValueAndKind) {
  const auto original = JsonValue::parse(GetParam().json);
  const auto back = to_json(to_qjson(original));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, original);
  // The text is compared too, since a changed kind can hide behind equal values: 42 and 42.0 print
  // differently.
  EXPECT_EQ(back->dump(), original.dump());
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold: a trip through double would give
// 9007199254740992.
INSTANTIATE_TEST_SUITE_P(Values, JsonQtRoundTrip,
                         ::testing::Values(RoundTrip{"null"}, RoundTrip{"true"}, RoundTrip{"42"},
                                           RoundTrip{"-7"}, RoundTrip{"1.5"},
                                           RoundTrip{"9007199254740993"},
                                           RoundTrip{R"("h\u00e9llo \ud83d\ude00 \"quoted\"")"},
                                           RoundTrip{"[]"}, RoundTrip{"{}"},
                                           RoundTrip{R"({"b":[1,2.25,{"c":null}],"a":"x"})"}));

TEST(JsonQt, IntegersFromThePageStayIntegers) {
  const auto page = QJsonDocument::fromJson(R"([3, 3.5, 1e3])").array();
  EXPECT_TRUE(to_json(page[0])->is_number_integer());
  EXPECT_TRUE(to_json(page[1])->is_number_float());
  EXPECT_EQ(*to_json(page[2]), 1000);
}

// Wraps the number 1 in `depth` containers: nested(2, false) is [[1]], and depth 0 is the bare 1.
QJsonValue nested(std::size_t depth, bool objects) {
  QJsonValue value = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    value = objects ? QJsonValue(QJsonObject{{"a", value}}) : QJsonValue(QJsonArray{value});
  }
  return value;
}

TEST(JsonQt, PageValuesNestedPastTheLimitAreRefused) {
  for (const bool objects : {false, true}) {
    const auto deepest = to_json(nested(kMaxJsonDepth, objects));
    ASSERT_TRUE(deepest) << deepest.error();
    EXPECT_EQ(json_nesting_depth(deepest->dump(), kMaxJsonDepth + 1), kMaxJsonDepth);
    const auto too_deep = to_json(nested(kMaxJsonDepth + 1, objects));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "JSON nested deeper than 512 levels");
  }
}

TEST(JsonQt, HugeUnsignedBecomesANumber) {
  // 2^64 - 1 does not fit a signed 64-bit integer, so a double has to carry it, rounded.
  const JsonValue huge = std::uint64_t{18446744073709551615u};
  EXPECT_TRUE(to_qjson(huge).isDouble());
  EXPECT_DOUBLE_EQ(to_qjson(huge).toDouble(), 18446744073709551615.0);
}

}  // namespace
}  // namespace qor::fw::qt
