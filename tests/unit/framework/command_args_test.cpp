/*
 * Runs the command_arg_* decoders over one table of arguments and expected answers. Since the
 * decoders return different types, decoder() wraps each into one signature that reads the key
 * "port" and answers JSON or an error. Each row's arguments go through call_with, then the wrapped
 * decoder, and describe turns both the answer and the expectation into text for the comparison.
 * The JSON decoder that cannot fail has a test of its own.
 */
#include "framework/core/dispatch/command_args.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;

// The command name is fixed because the expected error texts quote it.
CommandCall call_with(JsonValue args) {
  CommandCall call;
  call.command = "exit_open";
  call.args = std::move(args);
  return call;
}

// Every decoder's answer, as JSON, so one table can hold them all.
using Decoder = std::function<Result<JsonValue>(const CommandCall&)>;
// Adapts a decoder whose result holds either a plain value or an optional one; errors pass through
// with their text unchanged.
template <class F>
Decoder decoder(F f) {
  return [f](const CommandCall& call) -> Result<JsonValue> {
    auto r = f(call, "port");
    if (!r) return fail(r.error());
    // Chosen at compile time: the branch exists only for decoders whose value is itself an
    // optional, as with command_arg_optional_u64.
    if constexpr (requires { r->has_value(); }) {
      // An empty optional becomes JSON null, so an absent key and an explicit null give the same
      // expected value in the table.
      if (!r->has_value()) return JsonValue(nullptr);
      // The first star opens the Result, the second the optional inside it.
      return JsonValue(**r);
    } else {
      return JsonValue(*r);
    }
  };
}

TEST(CommandArgs, DecodesOrNamesCommandAndKey) {
  const auto str = decoder(command_arg_string);
  const auto opt_str = decoder(command_arg_optional_string);
  const auto boolean = decoder(command_arg_bool);
  const auto u16 = decoder(command_arg_u16);
  const auto u32 = decoder(command_arg_u32);
  const auto u64 = decoder(command_arg_u64);
  const auto opt_u64 = decoder(command_arg_optional_u64);
  const auto any = decoder(command_arg_json);
  const auto i32 = decoder(command_arg_i32);
  const auto opt_i32 = decoder(command_arg_optional_i32);
  const auto f64 = decoder(command_arg_f64);
  const auto opt_object = decoder(command_arg_optional_object);
  // Each decoding error starts with this text, so a row spells out only the reason. The key and
  // command in it must match those set in decoder() and call_with.
  const std::string prefix = "invalid args `port` for command `exit_open`: ";

  struct Case {
    const char* what;
    Decoder decode;
    JsonValue args;
    // Holds a value or an error, so rows that succeed and rows that fail share one check.
    Result<JsonValue> expected;
  };
  // The integer rows sit on both sides of each limit: for u16, 65535 decodes and 65536 is out of
  // range. A whole number outside the range and a number of the wrong kind give different errors,
  // so -1 is "out of range for u16" while 1.5 is "expected u16, got number". Arguments that are
  // not an object count as having no keys, hence "missing required key" for an array.
  const std::vector<Case> cases = {
      {"string", str, {{"port", "x"}}, JsonValue("x")},
      {"string missing", str, JsonValue::object(), fail(prefix + "missing required key")},
      {"string wrong type",
       str,
       {{"port", 5}},
       fail(prefix + "invalid type: expected a string, got number")},
      {"string in non-object args", str, JsonValue::array(), fail(prefix + "missing required key")},
      {"optional string absent", opt_str, JsonValue::object(), JsonValue(nullptr)},
      {"optional string null", opt_str, {{"port", nullptr}}, JsonValue(nullptr)},
      {"optional string wrong type",
       opt_str,
       {{"port", true}},
       fail(prefix + "invalid type: expected a string, got boolean")},
      {"bool", boolean, {{"port", true}}, JsonValue(true)},
      {"bool as string",
       boolean,
       {{"port", "true"}},
       fail(prefix + "invalid type: expected a boolean, got string")},
      {"u16 max", u16, {{"port", 65535}}, JsonValue(65535)},
      {"u16 over", u16, {{"port", 65536}}, fail(prefix + "number 65536 out of range for u16")},
      {"u16 negative", u16, {{"port", -1}}, fail(prefix + "number -1 out of range for u16")},
      {"u16 fraction",
       u16,
       {{"port", 1.5}},
       fail(prefix + "invalid type: expected u16, got number")},
      {"u32 over",
       u32,
       {{"port", 4294967296ull}},
       fail(prefix + "number 4294967296 out of range for u32")},
      {"u64 max", u64, {{"port", 18446744073709551615ull}}, JsonValue(18446744073709551615ull)},
      {"u64 missing", u64, JsonValue::object(), fail(prefix + "missing required key")},
      {"optional u64 absent", opt_u64, JsonValue::object(), JsonValue(nullptr)},
      {"optional u64 value", opt_u64, {{"port", 7}}, JsonValue(7)},
      {"optional u64 wrong type",
       opt_u64,
       {{"port", "7"}},
       fail(prefix + "invalid type: expected u64, got string")},
      {"json any", any, {{"port", {{"a", 1}}}}, JsonValue{{"a", 1}}},
      {"json missing", any, JsonValue::object(), fail(prefix + "missing required key")},
      {"i32 negative", i32, {{"port", -5}}, JsonValue(-5)},
      {"i32 min", i32, {{"port", -2147483648ll}}, JsonValue(-2147483648ll)},
      {"i32 max", i32, {{"port", 2147483647u}}, JsonValue(2147483647)},
      {"i32 over",
       i32,
       {{"port", 2147483648ull}},
       fail(prefix + "number 2147483648 out of range for i32")},
      {"i32 under",
       i32,
       {{"port", -2147483649ll}},
       fail(prefix + "number -2147483649 out of range for i32")},
      {"i32 fraction",
       i32,
       {{"port", 0.5}},
       fail(prefix + "invalid type: expected i32, got number")},
      {"i32 as string",
       i32,
       {{"port", "1"}},
       fail(prefix + "invalid type: expected i32, got string")},
      {"optional i32 absent", opt_i32, JsonValue::object(), JsonValue(nullptr)},
      {"optional i32 value", opt_i32, {{"port", -1}}, JsonValue(-1)},
      {"optional i32 wrong type",
       opt_i32,
       {{"port", JsonValue::array()}},
       fail(prefix + "invalid type: expected i32, got array")},
      {"f64 fraction", f64, {{"port", 1.5}}, JsonValue(1.5)},
      {"f64 integer", f64, {{"port", 3}}, JsonValue(3.0)},
      {"f64 as bool",
       f64,
       {{"port", false}},
       fail(prefix + "invalid type: expected f64, got boolean")},
      {"optional object absent", opt_object, JsonValue::object(), JsonValue(nullptr)},
      {"optional object", opt_object, {{"port", {{"a", 1}}}}, JsonValue{{"a", 1}}},
      {"optional object as array",
       opt_object,
       {{"port", JsonValue::array()}},
       fail(prefix + "invalid type: expected an object, got array")},
  };
  for (const auto& c : cases) {
    // Compares texts, so a wrong error message fails the row just as a wrong value does; `what`
    // tells which row it was.
    EXPECT_EQ(describe(c.decode(call_with(c.args))), describe(c.expected)) << c.what;
  }
}

TEST(CommandArgs, OptionalJsonIsNullWhenAbsent) {
  // This decoder returns the JSON value directly and has no way to report an error, so a missing
  // key and arguments that are no object both come out as null.
  EXPECT_EQ(command_arg_optional_json(call_with(JsonValue::object()), "port"), JsonValue());
  EXPECT_EQ(command_arg_optional_json(call_with(JsonValue::array()), "port"), JsonValue());
  EXPECT_EQ(command_arg_optional_json(call_with({{"port", {1, 2}}}), "port"), JsonValue({1, 2}));
}

}  // namespace
}  // namespace qor::fw
