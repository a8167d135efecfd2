/*
 * Checks what the callout commands do to three things: the page that owns the callout, the callout
 * window and the pending state. Each test shows a callout through a fresh CalloutApp, issues
 * commands under a chosen window label, then reads back the scripts and window operations the fake
 * platform recorded. Answers and opens must reach the owner as a qor-callout-answer or
 * qor-callout-open event, while clearing the card shows up as one clear script followed by a hide.
 * Because the records only grow, tests that look at one command's effect note the sizes
 * beforehand.
 */
#include <gtest/gtest.h>

#include "callout_test_app.hpp"

namespace qor::callout {
namespace {

using testing::CalloutApp;

// The literal must be valid JSON, since the parse result is dereferenced without a check.
fw::JsonValue parsed(const char* text) {
  return *fw::parse_json(text);
}

// Scripts are compared as whole strings, so detail has to match the program's compact JSON
// exactly, with keys in alphabetical order: customId, id, text.
std::string event_script(const std::string& name, const std::string& detail) {
  return "window.dispatchEvent(new CustomEvent(\"" + name + "\", { detail: " + detail + " }))";
}

// The leading test makes the script do nothing in a page that has not defined the function yet;
// null is what empties the card.
const char* const kClearScript = "window.__qorCallout && window.__qorCallout(null)";

// Both an absent customId and an explicit null reach the owner as null, so the page can rely on
// the key being there. A reply carries its text as well as that null customId.
TEST(CalloutAnswers, AnswerGoesToTheOwnerThenTheCardIsCleared) {
  struct Case {
    const char* command;
    const char* args;
    const char* detail;
  };
  const Case cases[] = {
      {"callout_answer", R"({"id":"a","customId":"yes"})", R"({"customId":"yes","id":"a"})"},
      {"callout_answer", R"({"id":"a"})", R"({"customId":null,"id":"a"})"},
      {"callout_answer", R"({"id":"a","customId":null})", R"({"customId":null,"id":"a"})"},
      {"callout_reply", R"({"id":"a","text":"soon"})",
       R"({"customId":null,"id":"a","text":"soon"})"},
  };
  for (const auto& c : cases) {
    CalloutApp app;
    app.open_page_window("aux-1");
    ASSERT_EQ(app.show(parsed(R"({"id":"a","text":"q"})"), "aux-1"), "ok null");
    EXPECT_EQ(app.call(c.command, parsed(c.args), "callout"), "ok null") << c.args;

    // The whole list is compared, so a second event to the owner would fail as surely as a missing
    // one.
    EXPECT_EQ(app.evals_in("aux-1"),
              std::vector<std::string>{event_script("qor-callout-answer", c.detail)})
        << c.args;
    EXPECT_TRUE(app.evals_in("main").empty());
    EXPECT_EQ(app.evals_in("callout").back(), kClearScript);
    EXPECT_EQ(app.ops("callout").back(), "hide");
    EXPECT_FALSE(app.platform->window("callout")->visible);
    EXPECT_EQ(app.call("callout_pending", {}, "callout"), "ok null");
    // Clearing drops the pending callout but keeps the owner's label.
    EXPECT_EQ(app.state->owner_label, "aux-1");
  }
}

// An answer can cross with a newer callout. The late answer for "old" is still delivered to its
// page, but since the pending id is "new", the card must get neither a clear script nor a hide.
TEST(CalloutAnswers, AnAnswerToAReplacedCalloutLeavesTheNewOneShown) {
  CalloutApp app;
  ASSERT_EQ(app.show(parsed(R"({"id":"old"})")), "ok null");
  ASSERT_EQ(app.show(parsed(R"({"id":"new"})")), "ok null");
  const auto evals_before = app.evals_in("callout").size();
  const auto ops_before = app.ops("callout").size();

  EXPECT_EQ(app.call("callout_answer", {{"id", "old"}, {"customId", "x"}}, "callout"), "ok null");
  EXPECT_EQ(app.evals_in("main"), std::vector<std::string>{event_script(
                                      "qor-callout-answer", R"({"customId":"x","id":"old"})")});
  EXPECT_EQ(app.evals_in("callout").size(), evals_before);
  EXPECT_EQ(app.ops("callout").size(), ops_before);
  EXPECT_EQ(app.call("callout_pending", {}, "callout"), R"(ok {"id":"new"})");
}

TEST(CalloutAnswers, ReplyTextReachesThePageIntact) {
  CalloutApp app;
  ASSERT_EQ(app.show(parsed(R"({"id":"a"})")), "ok null");
  // Mixes what could break a script built by pasting text: quotes, a backslash, line breaks, a
  // closing script tag, the separators U+2028 and U+2029, and a two-byte UTF-8 character.
  const std::string text =
      "say \"hi\" \\ back\nline two\r\t</script><script>alert(1)</script>\u2028\u2029 \xC3\xA9";
  ASSERT_EQ(app.call("callout_reply", {{"id", "a"}, {"text", text}}, "callout"), "ok null");

  const auto scripts = app.evals_in("main");
  ASSERT_EQ(scripts.size(), 1u);
  const std::string prefix =
      "window.dispatchEvent(new CustomEvent(\"qor-callout-answer\", { detail: ";
  const std::string suffix = " }))";
  const auto& script = scripts[0];
  // Also guards the substr below, whose length would wrap around if the script were shorter than
  // prefix and suffix together.
  ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script;
  // The detail is one JSON text: no raw line break can end the script's string early.
  const auto detail = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  EXPECT_EQ(detail.find('\n'), std::string::npos);
  EXPECT_EQ(detail.find('\r'), std::string::npos);
  // Parsing the detail back proves that escaping changed only the notation and not the text.
  const auto back = fw::parse_json(detail);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["text"], text);
  EXPECT_EQ((*back)["id"], "a");
  EXPECT_TRUE((*back)["customId"].is_null());
}

// The target is looked up when the event is sent, not when the callout is shown: aux-7 owns the
// callout in all three cases and is closed only afterwards. With no page left to tell, the
// commands still answer "ok null".
TEST(CalloutAnswers, EventsGoToTheOwnerElseMainElseNowhere) {
  struct Case {
    const char* name;
    bool owner_open;
    bool main_open;
    const char* target;  // nullptr: dropped
  };
  const Case cases[] = {
      {"owner open", true, true, "aux-7"},
      {"owner closed", false, true, "main"},
      {"owner and main closed", false, false, nullptr},
  };
  for (const auto& c : cases) {
    CalloutApp app(c.main_open);
    app.open_page_window("aux-7");
    ASSERT_EQ(app.show(parsed(R"({"id":"a"})"), "aux-7"), "ok null");
    if (!c.owner_open) {
      EXPECT_FALSE(app.platform->request_close("aux-7"));
    }

    EXPECT_EQ(app.call("callout_open", {{"id", "a"}}, "callout"), "ok null") << c.name;
    EXPECT_EQ(app.call("callout_answer", {{"id", "a"}}, "callout"), "ok null") << c.name;

    std::vector<std::string> scripts;
    // The card's own show and clear scripts are left out. Prefixing the label makes the receiving
    // window part of the comparison, so an event sent to both aux-7 and main would fail.
    for (const auto& [label, script] : app.platform->evals()) {
      if (label != "callout") scripts.push_back(label + ": " + script);
    }
    if (c.target == nullptr) {
      EXPECT_TRUE(scripts.empty()) << c.name;
    } else {
      const std::string target = c.target;
      EXPECT_EQ(
          scripts,
          (std::vector<std::string>{
              target + ": " + event_script("qor-callout-open", R"({"id":"a"})"),
              target + ": " + event_script("qor-callout-answer", R"({"customId":null,"id":"a"})")}))
          << c.name;
      // These three come from callout_open alone; the answer that follows must not touch the
      // target window again.
      EXPECT_EQ(app.ops(target), (std::vector<std::string>{"show", "unminimize", "set_focus"}))
          << c.name;
    }
    // The answer still clears the card.
    EXPECT_EQ(app.ops("callout").back(), "hide") << c.name;
    // Falling back to main redirects the event without rewriting the owner.
    EXPECT_EQ(app.state->owner_label, "aux-7") << c.name;
  }
}

TEST(CalloutAnswers, OpenLeavesTheCalloutShownAndPending) {
  CalloutApp app;
  // Starts minimised so that the checks below can tell a restored window from one that was never
  // touched.
  ASSERT_TRUE(app.handle.send_window_message("main", fw::window_op::Minimize{}));
  ASSERT_EQ(app.show(parsed(R"({"id":"a"})")), "ok null");
  // The user clicks the card's channel link.
  app.platform->give_user_activation("callout");
  EXPECT_EQ(app.call("callout_open", {{"id", "a"}}, "callout"), "ok null");

  const auto main = app.platform->window("main");
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(app.platform->window("callout")->visible);
  // The single script is the one that showed the card; a clear would have added a second.
  EXPECT_EQ(app.evals_in("callout").size(), 1u);
  EXPECT_EQ(app.call("callout_pending", {}, "callout"), R"(ok {"id":"a"})");
}

// Opening may take the focus only when the user is already in the program or has just clicked in
// the calling page. Otherwise the owner merely asks for attention, though its page receives the
// event all the same.
TEST(CalloutOpen, BringsTheOwnerForwardOnlyAsTheUserWouldHaveIt) {
  enum class Desktop {
    UserInProgram,
    UserElsewhere,
    UserElsewhereClickedTheCard,
    UserElsewhereClickedTheOwner,  // the click went to another page than the caller's
    OwnerMinimisedUserInAnotherWindow,
  };
  struct Case {
    const char* name;
    Desktop desktop;
    const char* caller;
    std::vector<std::string> owner_ops;
  };
  const std::vector<std::string> forward{"show", "unminimize", "set_focus"};
  // Each of show, unminimize and set_focus only asks for attention.
  const std::vector<std::string> attention(3, "user_attention on");
  // The two clicked cases differ only in where the click landed. A click in the card lets a call
  // from the card come forward, while a click in main gives the card's call nothing.
  const Case cases[] = {
      {"user in the program, card", Desktop::UserInProgram, "callout", forward},
      {"user in the program, page", Desktop::UserInProgram, "main", forward},
      {"user elsewhere, card", Desktop::UserElsewhere, "callout", attention},
      {"user elsewhere, page", Desktop::UserElsewhere, "main", attention},
      {"user clicked the card", Desktop::UserElsewhereClickedTheCard, "callout", forward},
      {"user clicked another page", Desktop::UserElsewhereClickedTheOwner, "callout", attention},
      {"owner minimised", Desktop::OwnerMinimisedUserInAnotherWindow, "main", attention},
  };
  for (const auto& c : cases) {
    CalloutApp app;
    app.open_page_window("aux-1");
    ASSERT_EQ(app.show(parsed(R"({"id":"a"})")), "ok null");
    auto& platform = *app.platform;
    switch (c.desktop) {
      case Desktop::UserInProgram:
        ASSERT_TRUE(app.handle.send_window_message(
            "main", fw::window_op::SetFocus{fw::FocusGrant::by(fw::FocusSource::Tray)}));
        break;
      case Desktop::UserElsewhere:
        platform.focus_another_application();
        break;
      case Desktop::UserElsewhereClickedTheCard:
        platform.focus_another_application();
        platform.give_user_activation("callout");
        break;
      case Desktop::UserElsewhereClickedTheOwner:
        platform.focus_another_application();
        platform.give_user_activation("main");
        break;
      case Desktop::OwnerMinimisedUserInAnotherWindow:
        // The user stays inside the program here, in aux-1, yet a minimised owner is not restored
        // over the window in use.
        ASSERT_TRUE(app.handle.send_window_message("main", fw::window_op::Minimize{}));
        ASSERT_TRUE(app.handle.send_window_message(
            "aux-1", fw::window_op::SetFocus{fw::FocusGrant::by(fw::FocusSource::Tray)}));
        break;
    }
    // The setup above may itself record operations on main, such as the minimise, so only those
    // after this point are compared.
    const auto before = app.ops("main").size();

    EXPECT_EQ(app.call("callout_open", {{"id", "a"}}, c.caller), "ok null") << c.name;
    const auto ops = app.ops("main");
    EXPECT_EQ(
        std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()),
        c.owner_ops)
        << c.name;
    // The owner's page hears of it either way.
    EXPECT_EQ(app.evals_in("main"),
              std::vector<std::string>{event_script("qor-callout-open", R"({"id":"a"})")})
        << c.name;
  }
}

// An absent or null id clears whatever is there, even when nothing is pending. A given id must
// equal the pending one in type as well as value, so the text "7" does not match the number 7.
TEST(CalloutHide, ClearsOnlyWhatItNames) {
  struct Case {
    const char* name;
    const char* pending;  // nullptr: nothing pending
    const char* args;
    bool cleared;
  };
  const Case cases[] = {
      {"matching id", R"({"id":"a"})", R"({"id":"a"})", true},
      {"no id", R"({"id":"a"})", "{}", true},
      {"null id", R"({"id":"a"})", R"({"id":null})", true},
      {"other id", R"({"id":"a"})", R"({"id":"b"})", false},
      {"numeric pending id, given as text", R"({"id":7})", R"({"id":"7"})", false},
      {"numeric pending id, no id", R"({"id":7})", "{}", true},
      {"nothing pending, with id", nullptr, R"({"id":"a"})", false},
      {"nothing pending, no id", nullptr, "{}", true},
  };
  for (const auto& c : cases) {
    CalloutApp app;
    if (c.pending) {
      ASSERT_EQ(app.show(parsed(c.pending)), "ok null");
    } else {
      // Showing and hiding once creates the callout window and leaves nothing pending. The window
      // is then shown directly, so that a wrongly issued hide would be noticed in the cases that
      // must leave it alone.
      ASSERT_EQ(app.show(parsed(R"({"id":"z"})")), "ok null");
      ASSERT_EQ(app.call("callout_hide"), "ok null");
      ASSERT_TRUE(app.handle.send_window_message(
          "callout", fw::window_op::Show{fw::FocusGrant::by(fw::FocusSource::Popup)}));
    }
    const auto evals_before = app.evals_in("callout").size();
    const auto ops_before = app.ops("callout").size();

    EXPECT_EQ(app.call("callout_hide", parsed(c.args)), "ok null") << c.name;

    const auto evals = app.evals_in("callout");
    const auto ops = app.ops("callout");
    // A clear is exactly one script and one hide; a mismatch leaves both counts as they were and
    // the window visible.
    if (c.cleared) {
      EXPECT_EQ(evals.size(), evals_before + 1) << c.name;
      EXPECT_EQ(evals.back(), kClearScript) << c.name;
      EXPECT_EQ(ops.size(), ops_before + 1) << c.name;
      EXPECT_EQ(ops.back(), "hide") << c.name;
      EXPECT_EQ(app.call("callout_pending", {}, "callout"), "ok null") << c.name;
    } else {
      EXPECT_EQ(evals.size(), evals_before) << c.name;
      EXPECT_EQ(ops.size(), ops_before) << c.name;
      EXPECT_TRUE(app.platform->window("callout")->visible) << c.name;
    }
    // Hiding is not an answer, so the owner hears nothing of it.
    EXPECT_TRUE(app.evals_in("main").empty()) << c.name;
  }
}

TEST(CalloutHide, WithoutACalloutWindowOnlyTheStateIsCleared) {
  CalloutApp app;
  // Set directly because going through show would create the window this test needs to be absent.
  app.state->pending_callout = parsed(R"({"id":"a"})");
  EXPECT_EQ(app.call("callout_hide"), "ok null");
  EXPECT_FALSE(app.state->pending_callout);
  EXPECT_TRUE(app.platform->evals().empty());
  // Hiding must not build a window just to clear it.
  EXPECT_FALSE(app.platform->window("callout"));
}

}  // namespace
}  // namespace qor::callout
