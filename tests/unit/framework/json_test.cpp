/*
 * Checks the JSON helpers in both directions. Parsing must take the whole text or give an error as
 * text, and it keeps limits on depth and size. Writing must give compact text identical to
 * nlohmann's own, except for raw JSON, which goes out exactly as it came in. The comparison of ids
 * is checked apart from these, because it is stricter than equality of JSON values.
 */
#include "framework/core/text/json.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

TEST(Json, CompactTextWithSortedKeys) {
  EXPECT_EQ(json_to_string_compact(JsonValue{{"b", 1}, {"a", {1, 2}}}), R"({"a":[1,2],"b":1})");
}

TEST(Json, ParseErrorsAreText) {
  EXPECT_TRUE(parse_json(R"({"a":1})"));
  auto bad = parse_json("{");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

// The whole text is the value: nothing may follow it, and a NUL does not end the text early.
TEST(Json, TrailingBytesAreRefused) {
  using namespace std::string_literals;
  // The text is a std::string and the rows with a NUL use the s suffix; as a const char* they
  // would end at the NUL and the bytes after it would never reach the parser.
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {R"(["qor://a"])", true},
      {"[\"qor://a\"] \n\t", true},
      {R"(["qor://a"]x)", false},
      {R"(["qor://a"][])", false},
      {"[\"qor://a\"]\0{\"x\":1}"s, false},
      {"[\"qor://a\"]\0"s, false},
      {"[\"a\0b\"]"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.parses) << c.text.size();
  }
}

TEST(Json, NestingAndSizeLimits) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parse_json(nested(50'000)));
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  const std::string in_strings = R"(["\"[[[[", "{{{{"])";
  EXPECT_EQ(json_nesting_depth(in_strings), 1u);
  // The second argument limits the bytes of the text: {"a":"x"} has exactly 9 and passes, one more
  // letter makes 10 and is refused.
  EXPECT_TRUE(parse_json(R"({"a":"x"})", 9));
  EXPECT_FALSE(parse_json(R"({"a":"xy"})", 9));
}

// nlohmann's == compares numbers by value, so 1 and 1.0 would be equal there; as ids they must
// differ, and so must "1" and 1.
TEST(Json, IdEqualityKeepsIntegersAndFloatsApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const auto& c : std::vector<Case>{{"1", "1", true},
                                         {"1", "1.0", false},
                                         {"-1", "-1", true},
                                         {"\"1\"", "1", false},
                                         {"1.5", "1.5", true},
                                         {"null", "null", true}}) {
    EXPECT_EQ(json_ids_equal(JsonValue::parse(c.a), JsonValue::parse(c.b)), c.equal)
        << c.a << " vs " << c.b;
  }
  // nlohmann stores an int from code as signed and a parsed 1 as unsigned. This difference between
  // integers must not make the ids unequal.
  EXPECT_TRUE(json_ids_equal(JsonValue(1), JsonValue::parse("1")));
}

TEST(Json, RawJsonIsWrittenAsItsOwnText) {
  const auto record = raw_json(R"({"z":1,"a":2})");
  // "z" stays before "a": the text isn't parsed and written anew, which would sort the keys.
  EXPECT_EQ(json_to_string_compact(record), R"({"z":1,"a":2})");
  EXPECT_EQ(raw_json_text(record), std::optional<std::string>(R"({"z":1,"a":2})"));
  // Ordinary binary data must not be taken for raw JSON, or its bytes would be written out as if
  // they were JSON text.
  EXPECT_EQ(raw_json_text(JsonValue::binary({1, 2})), std::nullopt);
  EXPECT_EQ(raw_json_text(JsonValue("text")), std::nullopt);
}

// The compact writer copies plain ASCII runs whole; what it writes is nlohmann's own text, escapes,
// multi-byte characters and broken UTF-8 included, wherever they fall among the runs.
TEST(Json, CompactTextIsNlohmannsText) {
  const auto nlohmann_text = [](const JsonValue& value) {
    // No indentation, non-ASCII left as it is, and broken UTF-8 replaced; the default handler
    // would throw on inputs such as \xFF.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // The NUL is built with a count because the literal "\0" would convert to an empty string.
  const std::string specials[] = {"\"",
                                  "\\",
                                  "\b",
                                  "\f",
                                  "\n",
                                  "\r",
                                  "\t",
                                  std::string(1, '\0'),
                                  "\x01",
                                  "\x1f",
                                  "\x7f",
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "\xFF",
                                  "\xC3",
                                  "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80",
                                  "/"};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string ascii;
    // Runs through the printable characters from the space on. The third is a quote, so from
    // length 3 the run itself holds a character that has to be escaped, besides the special one.
    for (std::size_t i = 0; i < length; ++i) ascii += static_cast<char>(' ' + i % 95);
    for (const auto& special : specials) {
      for (std::size_t at = 0; at <= length; ++at) {
        const JsonValue text(ascii.substr(0, at) + special + ascii.substr(at));
        EXPECT_EQ(json_to_string_compact(text), nlohmann_text(text)) << length << " at " << at;
      }
    }
  }
  // Covers what the loops above leave out: numbers of each kind up to the largest 64-bit unsigned
  // one, empty containers, binary data with a subtype, an empty key, and a key that needs both
  // escaping and replacement.
  const JsonValue nested = {{"z", {1, -2, 2.5, 1e300, true, nullptr, JsonValue::object()}},
                            {"a\n\xFF", JsonValue::array({"x", JsonValue::array()})},
                            {"bytes", JsonValue::binary({1, 2, 3}, 7)},
                            {"", 18446744073709551615u}};
  EXPECT_EQ(json_to_string_compact(nested), nlohmann_text(nested));
}

}  // namespace
}  // namespace qor::fw
