/*
 * Fixes the JSON text of a SetupStatus: its keys, their order, and how unset and negative values
 * are written. serialize_setup_status is compared as exact text, while the value from
 * setup_status_answer is written out and parsed again first.
 */
#include "src/server_setup/setup_status.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qor::server_setup {
namespace {

TEST(SetupStatus, InitialJsonHasTheSixKeysInDeclaredOrder) {
  EXPECT_EQ(serialize_setup_status(SetupStatus{}),
            R"({"running":false,"done":false,"ok":false,"exit_code":null,"code":null,"lines":[]})");
}

TEST(SetupStatus, EndedRunJson) {
  SetupStatus status;
  status.done = true;
  status.ok = true;
  status.exit_code = 0;
  status.code = "ABCD-1234";
  // The quote inside the second line must come out escaped, or the whole record would stop being
  // valid JSON.
  status.lines = {"one", "t\"wo"};
  EXPECT_EQ(serialize_setup_status(status),
            R"({"running":false,"done":true,"ok":true,"exit_code":0,"code":"ABCD-1234",)"
            R"("lines":["one","t\"wo"]})");
  const auto json = fw::JsonValue::parse(fw::json_to_string_compact(setup_status_answer(status)));
  EXPECT_EQ(json["exit_code"], 0);
  EXPECT_EQ(json["code"], "ABCD-1234");
  EXPECT_EQ(json["lines"], fw::JsonValue::array({"one", "t\"wo"}));
  EXPECT_EQ(json.size(), 6u);
}

TEST(SetupStatus, ExitCodesAtOrAbove2To31AreWrittenNegative) {
  // A Windows exit code of 2^31 + 5, kept as the signed 32-bit value it stands for.
  SetupStatus status;
  // 0x80000005 is 2147483653; less 2^32 that is -2147483643, the number expected in the text.
  status.exit_code = static_cast<std::int32_t>(std::uint32_t{0x80000005});
  EXPECT_NE(serialize_setup_status(status).find(R"("exit_code":-2147483643,)"), std::string::npos);
  EXPECT_EQ(fw::JsonValue::parse(serialize_setup_status(status))["exit_code"], -2147483643);
  status.exit_code = std::numeric_limits<std::int32_t>::min();
  // 2147483648 does not fit a 32-bit int before the minus is applied, hence the LL.
  EXPECT_EQ(fw::JsonValue::parse(serialize_setup_status(status))["exit_code"], -2147483648LL);
}

}  // namespace
}  // namespace qor::server_setup
