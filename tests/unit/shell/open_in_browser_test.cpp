/*
 * Checks which addresses a page can have opened outside the program through open_in_browser, and
 * what the page is told. An address passes when it begins with the service or staging origin
 * followed by a slash; others get an error and nothing is opened. Remote callers are turned away
 * before that rule is looked at.
 */
#include "src/shell/app_invoke.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::call_command;
using testing::describe;
using testing::ShellApp;

TEST(OpenInBrowser, PrefixRule) {
  const std::string service(settings::kServiceOrigin);
  const std::string staging(settings::kStagingOrigin);
  auto upper_host = service;
  std::transform(upper_host.begin() + 8, upper_host.end(), upper_host.begin() + 8, ::toupper);
  struct Case {
    std::string url;
    bool allowed;
  };
  // The slash after the origin is part of the prefix. It is why the bare origin is refused, and
  // why an origin continued by ".evil.test/" or ":443/docs" does not match. Letters are compared
  // exactly, so the upper-case host fails too.
  const std::vector<Case> cases = {
      {service + "/docs", true},
      {service + "/", true},
      {service, false},
      {upper_host + "/docs", false},
      {service + ":443/docs", false},
      {service + ".evil.test/", false},
      {staging + "/app/x", true},
      {"mailto:someone@example.test", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    ShellApp shell;
    const auto answer = call_command(shell.handle, "open_in_browser", {{"url", c.url}});
    if (c.allowed) {
      EXPECT_EQ(describe(answer), "ok null") << c.url;
      EXPECT_EQ(shell.platform->opened(), std::vector<std::string>{"url " + c.url});
    } else {
      EXPECT_EQ(describe(answer), "error origin not allowed") << c.url;
      EXPECT_TRUE(shell.platform->opened().empty()) << c.url;
    }
  }
}

TEST(OpenInBrowser, MissingUrlIsTheArgumentErrorAndFailuresToOpenStillAnswerNull) {
  ShellApp shell;
  EXPECT_EQ(describe(call_command(shell.handle, "open_in_browser", fw::JsonValue::object())),
            "error invalid args `url` for command `open_in_browser`: missing required key");
  // A failure to open is not passed on: the page gets the same null as after a success.
  shell.platform->fail_open = "no browser";
  EXPECT_EQ(describe(call_command(shell.handle, "open_in_browser",
                                  {{"url", std::string(settings::kServiceOrigin) + "/x"}})),
            "ok null");
}

TEST(OpenInBrowser, RefusedForRemotePagesBeforeTheHandler) {
  ShellApp shell;
  // This address would be accepted from a local page, so the refusal comes from the caller's
  // origin. The ACL wording, in place of "origin not allowed", shows that the handler did not run.
  const auto answer = call_command(
      shell.handle, "open_in_browser", {{"url", std::string(settings::kServiceOrigin) + "/docs"}},
      fw::CallerOrigin::remote(std::string(settings::kServiceOrigin) + "/app"));
  EXPECT_EQ(describe(answer), "error Command open_in_browser not allowed by ACL");
  EXPECT_TRUE(shell.platform->opened().empty());
}

}  // namespace
}  // namespace qor::shell
