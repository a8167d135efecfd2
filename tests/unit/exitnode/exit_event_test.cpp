#include "src/exitnode/exit_event.hpp"

#include <gtest/gtest.h>

namespace qor::exitnode {
namespace {

TEST(ExitEvent, DataEventKeepsItsFieldOrder) {
  EXPECT_EQ(serialize_exit_event({7, ExitEventKind::data, "aGk="}),
            R"({"stream":7,"kind":"data","data":"aGk="})");
  EXPECT_EQ(serialize_exit_event({4294967295u, ExitEventKind::data, ""}),
            R"({"stream":4294967295,"kind":"data","data":""})");
}

TEST(ExitEvent, ClosedEventLeavesDataOut) {
  EXPECT_EQ(serialize_exit_event({0, ExitEventKind::closed, std::nullopt}),
            R"({"stream":0,"kind":"closed"})");
}

}  // namespace
}  // namespace qor::exitnode
