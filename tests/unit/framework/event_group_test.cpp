/*
 * Calls the event commands as a page would and checks both the answer and what the fake platform
 * was asked to deliver. An answer is compared as text, "ok" with its JSON or "error" with its
 * message. Deliveries land in two separate lists, page_events for those sent to every page and
 * window_page_events for those meant for one window, so a test can tell a broadcast from a
 * targeted event.
 */
#include <gtest/gtest.h>

#include "core_group_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;

struct ArgumentCase {
  std::string key;
  JsonValue args;
  std::string error;
};

TEST(EventGroup, RefusesBadArgumentsAndUnknownWindows) {
  CoreGroupApp app;
  // One character more than the 256 an event name may have.
  const std::string long_name(257, 'a');
  // The emit_to rows break the target one step at a time: no target, neither string nor record,
  // unknown kind, no kind, no label, and finally a well-formed target whose window does not exist.
  // The last row is a command the group lacks, which is refused by name.
  const ArgumentCase cases[] = {
      {"plugin:event|listen", JsonValue::object(),
       "invalid args `event` for command `listen`: missing required key"},
      {"plugin:event|listen",
       {{"event", 5}},
       "invalid args `event` for command `listen`: invalid type: expected a string, got number"},
      {"plugin:event|listen",
       {{"event", "two words"}},
       "invalid args `event` for command `listen`: event names are 1 to 256 of the characters "
       "a-z A-Z 0-9 - / : _"},
      {"plugin:event|emit",
       {{"event", ""}},
       "invalid args `event` for command `emit`: event names are 1 to 256 of the characters "
       "a-z A-Z 0-9 - / : _"},
      {"plugin:event|emit",
       {{"event", long_name}},
       "invalid args `event` for command `emit`: event names are 1 to 256 of the characters "
       "a-z A-Z 0-9 - / : _"},
      {"plugin:event|unlisten",
       {{"event", "x"}},
       "invalid args `eventId` for command `unlisten`: missing required key"},
      {"plugin:event|unlisten",
       {{"event", "x"}, {"eventId", "1"}},
       "invalid args `eventId` for command `unlisten`: invalid type: expected u64, got string"},
      {"plugin:event|emit_to",
       {{"event", "x"}},
       "invalid args `target` for command `emit_to`: missing required key"},
      {"plugin:event|emit_to",
       {{"event", "x"}, {"target", 3}},
       "invalid args `target` for command `emit_to`: expected a window label or a target record"},
      {"plugin:event|emit_to",
       {{"event", "x"}, {"target", {{"kind", "App"}}}},
       "invalid args `target` for command `emit_to`: unknown target kind App"},
      {"plugin:event|emit_to",
       {{"event", "x"}, {"target", {{"label", "main"}}}},
       "invalid args `target` for command `emit_to`: the target has no kind"},
      {"plugin:event|emit_to",
       {{"event", "x"}, {"target", {{"kind", "Window"}}}},
       "invalid args `target` for command `emit_to`: the target has no label"},
      {"plugin:event|emit_to", {{"event", "x"}, {"target", "ghost"}}, "window not found: ghost"},
      {"plugin:event|emit_to",
       {{"event", "x"}, {"target", {{"kind", "WebviewWindow"}, {"label", "ghost"}}}},
       "window not found: ghost"},
      {"plugin:event|emit_once", {{"event", "x"}}, "Command emit_once not found"},
  };
  for (const auto& c : cases) {
    const auto outcome = app.call(c.key, c.args);
    EXPECT_EQ(describe(outcome), "error " + c.error) << c.key << " " << c.args.dump();
  }
  // All rows share one application, so these two checks cover every refused call: none of them may
  // have delivered anything.
  EXPECT_TRUE(app.platform->page_events().empty());
  EXPECT_TRUE(app.platform->window_page_events().empty());
}

TEST(EventGroup, ListenAnswersANewIdEachTime) {
  CoreGroupApp app;
  const auto first = app.call("plugin:event|listen", {{"event", "deep-link://new-url"}});
  // An extra `handler` argument is accepted.
  const auto second = app.call("plugin:event|listen", {{"event", "qor-e2e"}, {"handler", 0}});
  ASSERT_TRUE(first && second) << describe(first) << describe(second);
  // Ids have to be unsigned numbers because unlisten reads `eventId` as u64 and refuses other
  // types.
  ASSERT_TRUE(first->is_number_unsigned() && second->is_number_unsigned());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(
      describe(app.call("plugin:event|unlisten", {{"event", "qor-e2e"}, {"eventId", *second}})),
      "ok null");
}

TEST(EventGroup, EmitReachesEveryPageButNoNativeListener) {
  CoreGroupApp app;
  std::vector<JsonValue> heard;
  // Listens for the very name emitted below, so the list stays empty only if page events do not
  // reach native listeners.
  app.handle().listen("qor-e2e", [&heard](const JsonValue& payload) { heard.push_back(payload); });
  EXPECT_EQ(
      describe(app.call("plugin:event|emit", {{"event", "qor-e2e"}, {"payload", {1, "two"}}})),
      "ok null");
  EXPECT_EQ(describe(app.call("plugin:event|emit", {{"event", "qor-e2e"}})), "ok null");
  EXPECT_TRUE(heard.empty());
  // Payloads arrive as compact JSON text, and an emit without a payload delivers "null".
  EXPECT_EQ(app.platform->page_events(), (std::vector<std::pair<std::string, std::string>>{
                                             {"qor-e2e", R"([1,"two"])"}, {"qor-e2e", "null"}}));
}

TEST(EventGroup, EmitToGoesToTheLabelledWindowOnly) {
  CoreGroupApp app;
  // With "main" already open, a second window makes a delivery to the wrong one visible.
  ASSERT_TRUE(app.handle().create_window(WindowSpec{.label = "aux-1"}));
  // A bare string is taken as a window label; the three record kinds with the same label must lead
  // to the same window.
  const JsonValue targets[] = {"aux-1",
                               {{"kind", "Window"}, {"label", "aux-1"}},
                               {{"kind", "AnyLabel"}, {"label", "aux-1"}},
                               {{"kind", "Webview"}, {"label", "aux-1"}}};
  for (const auto& target : targets) {
    EXPECT_EQ(describe(app.call("plugin:event|emit_to",
                                {{"event", "ping"}, {"target", target}, {"payload", {{"n", 1}}}})),
              "ok null")
        << target.dump();
  }
  const auto delivered = app.platform->window_page_events();
  // One delivery for each of the four targets, so none was dropped or sent twice.
  ASSERT_EQ(delivered.size(), 4u);
  for (const auto& event : delivered) {
    EXPECT_EQ(event.label, "aux-1");
    EXPECT_EQ(event.name, "ping");
    EXPECT_EQ(event.payload_json, R"({"n":1})");
  }
  EXPECT_TRUE(app.platform->page_events().empty());

  // Kind "Any" needs no label and goes out as a broadcast, so it shows up in the other list.
  EXPECT_EQ(describe(app.call("plugin:event|emit_to",
                              {{"event", "ping"}, {"target", {{"kind", "Any"}}}})),
            "ok null");
  EXPECT_EQ(app.platform->page_events().size(), 1u);
}

TEST(EventGroup, AFailedDeliveryIsAnError) {
  CoreGroupApp app;
  // Makes the platform refuse deliveries; its text must reach the caller unchanged through both
  // commands.
  app.platform->fail_emit = "the pages are gone";
  EXPECT_EQ(describe(app.call("plugin:event|emit", {{"event", "x"}})), "error the pages are gone");
  // The window "main" exists, so this error comes from the delivery and not from the window
  // lookup.
  EXPECT_EQ(describe(app.call("plugin:event|emit_to", {{"event", "x"}, {"target", "main"}})),
            "error the pages are gone");
}

}  // namespace
}  // namespace qor::fw
