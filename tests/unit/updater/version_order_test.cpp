/*
 * Checks that version strings parse strictly and compare by semantic version precedence. A table
 * of pairs runs through one parameterized test, and a separate list holds texts the parser must
 * refuse.
 */
#include "framework/core/updater/version_order.hpp"

#include <gtest/gtest.h>

namespace qor::fw::updater {
namespace {

struct OrderCase {
  const char* a;
  const char* b;
  int order;
};

class VersionOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrderTest, OrdersBySemanticVersionPrecedence) {
  const auto a = parse_semantic_version(GetParam().a);
  const auto b = parse_semantic_version(GetParam().b);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare_versions(*a, *b), GetParam().order);
  // Swapping the arguments must negate the result, so each pair is listed in one direction only.
  EXPECT_EQ(compare_versions(*b, *a), -GetParam().order);
}

// Numeric parts compare as numbers: beta.2 comes before beta.11, though as text "2" sorts after
// "11". Build metadata is ignored, so build.5 equals build.9.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionOrderTest,
    ::testing::Values(
        OrderCase{"0.2.46", "0.2.46", 0}, OrderCase{"0.2.47", "0.2.46", 1},
        OrderCase{"0.10.0", "0.9.99", 1}, OrderCase{"1.0.0", "0.99.99", 1},
        OrderCase{"1.0.0-alpha", "1.0.0", -1}, OrderCase{"1.0.0-alpha", "1.0.0-alpha.1", -1},
        OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        OrderCase{"1.0.0-beta.2", "1.0.0-beta.11", -1}, OrderCase{"1.0.0-rc.1", "1.0.0-beta.11", 1},
        OrderCase{"1.0.0+build.5", "1.0.0+build.9", 0}, OrderCase{"v2.0.0", "2.0.0", 0},
        OrderCase{"18446744073709551615.0.0", "18446744073709551614.9.9", 1}));

TEST(VersionParseTest, RefusesWhatIsNotASemanticVersion) {
  // The long number is 2^64, one more than an unsigned 64-bit integer can hold.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                           "1.2.3+", "1.2.3-a..b", "18446744073709551616.0.0", " 1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

}  // namespace
}  // namespace qor::fw::updater
