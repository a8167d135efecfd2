/*
 * Exit events are compared as exact JSON text, so field order and absent fields count, and the
 * in-place writer for data events is held to the same output as the general serializer.
 */
#include "src/exitnode/exit_event.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "framework/core/text/base64_codec.hpp"

namespace qor::exitnode {
namespace {

TEST(ExitEvent, DataEventKeepsItsFieldOrder) {
  EXPECT_EQ(serialize_exit_event({7, ExitEventKind::data, "aGk="}),
            R"({"stream":7,"kind":"data","data":"aGk="})");
  // The largest 32-bit id must print unsigned, and empty data stays as an empty field instead of
  // being left out.
  EXPECT_EQ(serialize_exit_event({4294967295u, ExitEventKind::data, ""}),
            R"({"stream":4294967295,"kind":"data","data":""})");
}

TEST(ExitEvent, ClosedAndErrorEventsLeaveDataOut) {
  EXPECT_EQ(serialize_exit_event({0, ExitEventKind::closed, std::nullopt}),
            R"({"stream":0,"kind":"closed"})");
  EXPECT_EQ(serialize_exit_event({3, ExitEventKind::error, std::nullopt}),
            R"({"stream":3,"kind":"error"})");
}

// A reused text is overwritten in full, from a longer event to a shorter one too.
TEST(ExitEvent, DataEventWrittenInPlaceMatchesTheRecord) {
  // Shared by all rounds on purpose: seven bytes are followed by two, and the ten-digit id by 12,
  // so leftovers of a longer text would show.
  std::string json;
  const std::vector<std::uint8_t> cases[] = {{}, {0x7f}, {1, 2, 3, 4, 5, 6, 7}, {0xff, 0xfe}};
  for (const std::uint32_t stream : {0u, 4294967295u, 12u}) {
    for (const auto& bytes : cases) {
      write_data_event(json, stream, bytes);
      EXPECT_EQ(json,
                serialize_exit_event({stream, ExitEventKind::data, fw::encode_base64(bytes)}));
    }
  }
}

}  // namespace
}  // namespace qor::exitnode
