/*
 * Tests the rules for the pending callout on a bare state object, with no application or window.
 * Ids are compared strictly by JSON kind and value. Recording a callout compares its id with the
 * pending one, then overwrites callout and owner whatever the result. Clearing empties the pending
 * callout on a match, or unconditionally when no id is given, and leaves the owner alone.
 */
#include "src/callout/callout_state.hpp"

#include <gtest/gtest.h>

namespace qor::callout {
namespace {

fw::JsonValue parsed(const char* text) {
  return *fw::parse_json(text);
}

TEST(CalloutIds, EqualityKeepsTheFormTheReaderGave) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // 1 and 1.0 are read as different kinds of number and so differ, also inside arrays and objects,
  // while 2.5 and 2.50 read as the same value. The order of array elements counts, the order of
  // object keys does not.
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"2.5", "2.50", true},
      {"-1", "-1", true},
      {"-1", "-1.0", false},
      {"\"1\"", "1", false},
      {"null", "null", true},
      {"null", "false", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1.0]", false},
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1.0}", false},
      {"{\"a\":1}", "{\"a\":1,\"b\":1}", false},
      {"\"x\"", "\"x\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callout_ids_equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
    // The comparison must give the same answer with its sides swapped.
    EXPECT_EQ(callout_ids_equal(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(CalloutState, SameCalloutDependsOnThePendingId) {
  struct Case {
    const char* name;
    const char* pending;  // nullptr: nothing pending
    const char* next;
    bool same;
  };
  // A missing id matches another missing id, and text or arrays count as having none. An id that
  // is present but null does not match a missing one.
  const Case cases[] = {
      {"nothing pending, new has id", nullptr, R"({"id":"a"})", false},
      {"nothing pending, new has no id", nullptr, R"({"text":"q"})", true},
      {"same id, other members", R"({"id":"a","more":1})", R"({"id":"a","more":2})", true},
      {"other id", R"({"id":"a"})", R"({"id":"b"})", false},
      {"text 1 then number 1", R"({"id":"1"})", R"({"id":1})", false},
      {"id null then no id", R"({"id":null})", R"({"text":"q"})", false},
      {"both without id", R"({"text":"a"})", R"({"text":"b"})", true},
      {"non-object has no id", R"({"id":"a"})", R"("just text")", false},
      {"two non-objects", R"([1])", R"(7)", true},
      {"pending null", "null", R"({"id":"a"})", false},
  };
  for (const auto& c : cases) {
    CalloutState state;
    // A null pointer leaves the optional empty, whereas the text "null" stores a JSON null.
    if (c.pending) state.pending_callout = parsed(c.pending);
    EXPECT_EQ(record_callout(state, parsed(c.next), "aux-3"), c.same) << c.name;
    EXPECT_EQ(state.pending_callout, parsed(c.next)) << c.name;
    EXPECT_EQ(state.owner_label, "aux-3") << c.name;
  }
}

TEST(CalloutState, ClearingByIdComparesOnlyTextIds) {
  struct Case {
    const char* name;
    const char* pending;  // nullptr: nothing pending
    std::optional<std::string> id;
    bool cleared;
  };
  // An id given as text matches a text id alone: "7" does not clear a pending 7, though a call
  // without id does. Without an id the answer is true even when nothing was pending.
  const Case cases[] = {
      {"no id clears anything", R"({"id":7})", std::nullopt, true},
      {"no id with nothing pending", nullptr, std::nullopt, true},
      {"matching text id", R"({"id":"a"})", "a", true},
      {"other text id", R"({"id":"a"})", "b", false},
      {"numeric pending id", R"({"id":7})", "7", false},
      {"pending without id", R"({"text":"q"})", "a", false},
      {"nothing pending", nullptr, "a", false},
  };
  for (const auto& c : cases) {
    CalloutState state;
    if (c.pending) state.pending_callout = parsed(c.pending);
    state.owner_label = "main";
    EXPECT_EQ(clear_pending(state, c.id), c.cleared) << c.name;
    // Both conditions are needed: with nothing pending and id "a" the answer is false, yet there
    // is still no callout afterwards.
    EXPECT_EQ(state.pending_callout.has_value(), c.pending != nullptr && !c.cleared) << c.name;
    EXPECT_EQ(state.owner_label, "main") << c.name;
  }
}

}  // namespace
}  // namespace qor::callout
