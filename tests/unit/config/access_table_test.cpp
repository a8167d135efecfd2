/*
 * Pins which commands pages may call, from two sides. The table tests count the resolved grants
 * and sort them through form_of, which gives a key's grant list one of three accepted shapes or
 * kOther. The check tests ask the access authority about single calls by origin, window label and
 * key, with origin_of turning a Page into a caller. Further down, small capability sets are
 * resolved apart from the shared context, to reach denials and resolution errors. A change to the
 * granted commands therefore means updating totals, per-plugin rows and single calls together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "config/capabilities.hpp"
#include "config/manifests.hpp"
#include "context_fixture.hpp"

namespace qor::config {
namespace {

using testing::access_table;
using testing::app_context;
using testing::service_origin_url;
using testing::service_page;
using testing::service_port_suffix;
using testing::staging_page;

// The three grant lists a key may hold.
enum class Form { kLocalPagesAlone, kRemoteAppAlone, kAllThree, kOther };

// Keeps the stored order, so comparisons built on it depend on order as well as content: "main",
// "aux-*" would not equal "aux-*", "main".
std::vector<std::string> sources(const std::vector<fw::GlobPattern>& patterns) {
  std::vector<std::string> out;
  for (const auto& pattern : patterns) out.push_back(pattern.source());
  return out;
}

// Compares the whole window list, so a grant with one window more or less is not of this kind and
// its key ends up as kOther.
bool is_local_pages_grant(const CommandGrant& grant) {
  return std::holds_alternative<LocalContext>(grant.context) &&
         sources(grant.windows) == std::vector<std::string>{"aux-*", "callout", "main"};
}

// The flag picks the context the grant must have: true demands RemoteContext, false anything else.
// Both kinds cover the same windows and leave out callout, which is why that window is refused
// commands carried by these grants alone.
bool is_remote_app_grant(const CommandGrant& grant, bool remote) {
  if (remote != std::holds_alternative<RemoteContext>(grant.context)) return false;
  return sources(grant.windows) == std::vector<std::string>{"aux-*", "main"};
}

// Grants are matched by position as well as content: local pages first, then the app windows'
// local grant, then their remote one. The same grants in another order give kOther, a form
// CountsAndForms requires to be absent.
Form form_of(const std::vector<CommandGrant>& grants) {
  if (grants.size() == 1 && is_local_pages_grant(grants[0])) return Form::kLocalPagesAlone;
  // The pair must agree on its scope: both without an id, or both with the same one, as for
  // open_url. A pair where only one side has a scope falls through to kOther.
  if (grants.size() == 2 && is_remote_app_grant(grants[0], false) &&
      is_remote_app_grant(grants[1], true) && grants[0].scope_id == grants[1].scope_id) {
    return Form::kRemoteAppAlone;
  }
  // Scope ids are compared between the last two grants only. The first one's id is covered by the
  // per-grant check in CountsAndForms.
  if (grants.size() == 3 && is_local_pages_grant(grants[0]) &&
      is_remote_app_grant(grants[1], false) && is_remote_app_grant(grants[2], true) &&
      grants[1].scope_id == grants[2].scope_id) {
    return Form::kAllThree;
  }
  return Form::kOther;
}

// Expects a key of the form plugin:NAME|COMMAND, where 7 is the length of "plugin:". In
// "plugin:app|version" the bar is at index 10, so 3 characters from index 7 give "app". A key
// shorter than 7 characters makes substr throw.
std::string plugin_of(const std::string& key) {
  return key.substr(7, key.find('|') - 7);
}

TEST(AccessTable, CountsAndForms) {
  const auto& table = access_table();
  EXPECT_EQ(table.allowed_commands.size(), 156u);
  std::size_t grants = 0, globs = 0, url_patterns = 0;
  std::map<Form, std::size_t> forms;
  for (const auto& [key, list] : table.allowed_commands) {
    SCOPED_TRACE(key);
    grants += list.size();
    ++forms[form_of(list)];
    for (const auto& grant : list) {
      globs += grant.windows.size() + grant.webviews.size();
      EXPECT_TRUE(grant.webviews.empty());
      // Comparing two booleans checks both directions: the grants of open_url must have a scope,
      // and no other key may have one.
      EXPECT_EQ(grant.scope_id.has_value(), key == "plugin:opener|open_url");
      if (const auto* remote = std::get_if<RemoteContext>(&grant.context)) {
        ++url_patterns;
        EXPECT_EQ(remote->url.source(), settings::kServiceOrigin);
        // The pattern is written as a bare origin, yet path, query and fragment must come out as
        // wildcards. Otherwise a page such as service_page, which has all three, could not match
        // it.
        for (auto component :
             {fw::UrlPattern::kPathname, fw::UrlPattern::kSearch, fw::UrlPattern::kHash}) {
          EXPECT_EQ(remote->url.component(component), "*");
        }
      }
    }
  }
  // The totals follow from the forms counted below. Grants are 84 x 1 + 54 x 2 + 18 x 3 = 246,
  // window patterns 84 x 3 + 54 x 4 + 18 x 7 = 594, and remote grants 54 + 18 = 72. Moving one key
  // to another form changes several of these numbers at once.
  EXPECT_EQ(grants, 246u);
  EXPECT_EQ(globs, 594u);
  EXPECT_EQ(url_patterns, 72u);
  EXPECT_EQ(forms[Form::kLocalPagesAlone], 84u);
  EXPECT_EQ(forms[Form::kRemoteAppAlone], 54u);
  EXPECT_EQ(forms[Form::kAllThree], 18u);
  EXPECT_EQ(forms[Form::kOther], 0u);

  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  // With this switch off, local pages may call open_in_browser even from a window that no grant
  // names. The deny test below turns it on and expects the same command to be refused.
  EXPECT_FALSE(table.has_app_acl);
  ASSERT_EQ(table.command_scopes.size(), 1u);
  // Scope ids are the keys of this map. The single entry sits under 1, the id that the open_url
  // grants refer to.
  const auto& scope = table.command_scopes.at(1);
  EXPECT_EQ(fw::JsonValue(scope.allow),
            fw::JsonValue::parse(R"([{"url":"http://**"},{"url":"https://**"}])"));
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_EQ(table.allowed_commands.at("plugin:opener|open_url")[0].scope_id, 1u);
}

// Splits the totals of CountsAndForms by plugin, so a key gained in one plugin and lost in another
// is noticed although the sums stay the same. The three columns add up to 84, 54 and 18.
TEST(AccessTable, KeysPerPlugin) {
  struct Row {
    const char* plugin;
    std::size_t local_alone;
    std::size_t remote_alone;
    std::size_t all_three;
  };
  const Row rows[] = {
      {"app", 7, 0, 1},
      {"event", 0, 0, 4},
      {"image", 5, 0, 0},
      {"menu", 22, 0, 0},
      {"path", 8, 0, 0},
      {"resources", 1, 0, 0},
      {"tray", 12, 0, 0},
      {"notification", 0, 16, 0},
      {"opener", 0, 1, 0},
      {"process", 0, 1, 0},
      {"qor-callout", 0, 0, 6},
      {"qor-computer", 0, 8, 0},
      {"qor-dictation", 0, 3, 0},
      {"qor-downloads", 0, 0, 3},
      {"qor-exitnode", 0, 5, 0},
      {"qor-notify", 0, 1, 0},
      {"qor-server-setup", 0, 5, 0},
      {"qor-window", 0, 2, 0},
      {"updater", 0, 4, 0},
      {"webview", 4, 0, 1},
      {"window", 25, 8, 3},
  };
  std::map<std::string, std::map<Form, std::size_t>> counted;
  for (const auto& [key, list] : access_table().allowed_commands) {
    ++counted[plugin_of(key)][form_of(list)];
  }
  // Has to come before the loop, where counted[row.plugin] inserts an entry for a plugin without
  // keys. At this point a plugin that has keys but no row still shows up as a difference in size.
  EXPECT_EQ(counted.size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.plugin);
    auto& forms = counted[row.plugin];
    EXPECT_EQ(forms[Form::kLocalPagesAlone], row.local_alone);
    EXPECT_EQ(forms[Form::kRemoteAppAlone], row.remote_alone);
    EXPECT_EQ(forms[Form::kAllThree], row.all_three);
  }
  // The key built by command_key must be spelled like the table's own keys, since at() throws for
  // one that is absent.
  EXPECT_EQ(form_of(access_table().allowed_commands.at(
                command_key("core:app", kFrameworkVersionCommand))),
            Form::kLocalPagesAlone);
}

TEST(AccessTable, CommandsThatNoPageMayCall) {
  const char* keys[] = {"plugin:app|app_hide",
                        "plugin:app|app_show",
                        "plugin:app|default_window_icon",
                        "plugin:app|fetch_data_store_identifiers",
                        "plugin:app|remove_data_store",
                        "plugin:app|set_app_theme",
                        "plugin:app|set_dock_visibility",
                        "plugin:deep-link|get_current",
                        "plugin:deep-link|register",
                        "plugin:global-shortcut|register_all",
                        "plugin:log|log",
                        "plugin:opener|open_path",
                        "plugin:opener|reveal_item_in_dir",
                        "plugin:process|exit",
                        "plugin:webview|create_webview_window",
                        "plugin:webview|webview_close",
                        "plugin:webview|print",
                        "plugin:window|hide",
                        "plugin:window|set_size",
                        "plugin:window|create",
                        "plugin:window|unmaximize",
                        "plugin:window|start_resize_dragging",
                        "plugin:window|set_visible_on_all_workspaces"};
  // Looks for the key itself rather than for a refused call, so the result does not depend on an
  // origin or a window label. Plugins such as log and deep-link have no row in the test above
  // because none of their commands has a key.
  for (const char* key : keys) EXPECT_FALSE(access_table().allowed_commands.contains(key)) << key;
}

// Kinds of callers. Several are near misses of the service that differ in scheme, port or real
// host and must not be taken for it. kServiceUpperDefaultPort is the reverse: the same origin in
// another spelling, which must be accepted.
enum class Page {
  kLocal,
  kService,
  kServiceUpperDefaultPort,
  kStaging,
  kForeign,
  kServiceAsSubdomain,
  kServiceOverHttp,
  kServiceOtherPort,
  kServiceAsUserinfo,
  kNoUrl
};

fw::CallerOrigin origin_of(Page page) {
  const std::string host = service_origin_url().host;
  std::string upper = host;
  // std::toupper is undefined for negative values other than EOF, so the characters pass through
  // unsigned char.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto port = service_origin_url().port;
  switch (page) {
    case Page::kLocal:
      return fw::CallerOrigin::local_page();
    case Page::kService:
      return fw::CallerOrigin::remote(service_page());
    case Page::kServiceUpperDefaultPort:
      return fw::CallerOrigin::remote("HTTPS://" + upper + ":" +
                                      std::to_string(port ? *port : 443) + "/Inbox");
    case Page::kStaging:
      return fw::CallerOrigin::remote(staging_page());
    case Page::kForeign:
      return fw::CallerOrigin::remote("https://evil.test/app");
    // The service's host is only the front part of this name, so a match by prefix would wrongly
    // let it in.
    case Page::kServiceAsSubdomain:
      return fw::CallerOrigin::remote("https://" + host + ".evil.test" + service_port_suffix() +
                                      "/");
    case Page::kServiceOverHttp:
      return fw::CallerOrigin::remote("http://" + host + service_port_suffix() + "/");
    // One above the configured port, or 8443 where the origin names none and 443 applies, so the
    // port differs in both cases.
    case Page::kServiceOtherPort:
      return fw::CallerOrigin::remote("https://" + host + ":" +
                                      std::to_string(port ? *port + 1 : 8443) + "/");
    // What stands before the @ is userinfo, so the real host is evil.test although the address
    // begins like the service's.
    case Page::kServiceAsUserinfo:
      return fw::CallerOrigin::remote("https://" + host + service_port_suffix() + "@evil.test/");
    // A remote caller without an address must stay remote and be refused. Treated as local, it
    // would be allowed plugin:app|version.
    case Page::kNoUrl:
      return fw::CallerOrigin::remote("");
  }
  // Reached only with a value outside the enumerators.
  return {};
}

struct Call {
  Page page;
  const char* label;
  const char* key;
  bool allowed;
};

TEST(AccessCheck, DecidesTheEdgeCases) {
  using enum Page;
  // Needs a name of its own because a row below stores its c_str(); a temporary would leave that
  // pointer dangling.
  const std::string framework_version_key = command_key("core:app", kFrameworkVersionCommand);
  // A call is allowed when a single grant fits both origin and label. Take plugin:app|version from
  // the service in callout: the first grant names callout but is local, and the third is remote
  // but names only "aux-*" and "main". Neither fits on both counts, so the call is refused.
  const Call calls[] = {
      // A plugin command without a key is refused everywhere.
      {kLocal, "main", "plugin:nope|anything", false},
      {kService, "main", "plugin:nope|anything", false},
      {kLocal, "main", "plugin:window|hide", false},
      {kLocal, "main", "plugin:window|set_size", false},
      {kService, "main", "plugin:webview|webview_close", false},
      {kLocal, "main", "plugin:process|exit", false},
      {kService, "aux-1", "plugin:process|exit", false},
      {kLocal, "callout", "plugin:app|app_show", false},
      {kService, "main", "plugin:log|log", false},
      // Three grants: local pages in callout through the first, the service in main the third.
      {kLocal, "callout", "plugin:app|version", true},
      {kService, "main", "plugin:app|version", true},
      {kService, "callout", "plugin:app|version", false},
      // Labels: "aux-" and anything after it; "callout" only where a grant names it.
      {kLocal, "aux-3", "plugin:tray|new", true},
      {kLocal, "aux-", "plugin:tray|new", true},
      {kLocal, "aux-x/y", "plugin:menu|popup", true},
      {kLocal, "aux", "plugin:tray|new", false},
      {kLocal, "other", "plugin:tray|new", false},
      {kLocal, "Main", "plugin:tray|new", false},
      {kLocal, "", "plugin:event|listen", false},
      {kLocal, "callout", "plugin:tray|new", true},
      {kLocal, "callout", "plugin:event|listen", true},
      {kLocal, "callout", "plugin:notification|notify", false},
      {kLocal, "callout", "plugin:process|restart", false},
      {kLocal, "callout", "plugin:opener|open_url", false},
      {kLocal, "callout", "plugin:window|close", false},
      {kLocal, "main", "plugin:window|close", true},
      {kService, "main", "plugin:window|close", true},
      // Local grants never admit the service, remote grants never a local page.
      {kService, "main", "plugin:tray|new", false},
      {kService, "main", "plugin:app|name", false},
      {kService, "main", framework_version_key.c_str(), false},
      {kService, "aux-2", "plugin:image|new", false},
      {kService, "main", "plugin:menu|new", false},
      {kService, "main", "plugin:path|join", false},
      {kService, "main", "plugin:resources|close", false},
      // What the service reaches in main and extra windows.
      {kService, "aux-7", "plugin:event|emit_to", true},
      {kService, "main", "plugin:notification|register_action_types", true},
      {kService, "main", "plugin:opener|open_url", true},
      {kService, "main", "plugin:process|restart", true},
      {kService, "main", "plugin:updater|check", true},
      {kService, "aux-3", "plugin:qor-window|new_window", true},
      {kService, "main", "plugin:qor-computer|computer_call", true},
      {kService, "main", "plugin:qor-callout|callout_show", true},
      {kService, "main", "plugin:webview|set_webview_zoom", true},
      {kService, "main", "plugin:webview|webview_size", false},
      {kService, "main", "plugin:window|is_visible", false},
      {kService, "main", "plugin:window|toggle_maximize", true},
      {kService, "main", "plugin:window|internal_toggle_maximize", true},
      {kService, "main", "plugin:window|is_maximized", true},
      // The callout page.
      {kLocal, "callout", "plugin:window|is_visible", true},
      {kLocal, "main", "plugin:window|is_visible", true},
      {kLocal, "callout", "plugin:window|internal_toggle_maximize", true},
      {kLocal, "callout", "plugin:window|toggle_maximize", false},
      {kLocal, "callout", "plugin:webview|webview_size", true},
      {kLocal, "callout", "plugin:qor-callout|callout_answer", true},
      {kLocal, "callout", "plugin:qor-downloads|open_download", true},
      {kLocal, "callout", "plugin:qor-computer|computer_call", false},
      {kLocal, "callout", "plugin:updater|check", false},
      {kLocal, "callout", "plugin:qor-notify|notify", false},
      {kService, "callout", "plugin:qor-callout|callout_show", false},
      // The application-level command: local pages in any window, never a remote page.
      {kLocal, "main", "open_in_browser", true},
      {kLocal, "aux-9", "open_in_browser", true},
      {kLocal, "callout", "open_in_browser", true},
      {kLocal, "elsewhere", "open_in_browser", true},
      {kService, "main", "open_in_browser", false},
      {kStaging, "main", "open_in_browser", false},
      // Other origins, and URLs that only look like the service.
      {kServiceUpperDefaultPort, "main", "plugin:app|version", true},
      {kStaging, "main", "plugin:app|version", false},
      {kStaging, "main", "plugin:qor-window|new_window", false},
      {kForeign, "main", "plugin:event|listen", false},
      {kServiceAsSubdomain, "main", "plugin:app|version", false},
      {kServiceOverHttp, "main", "plugin:app|version", false},
      {kServiceOtherPort, "main", "plugin:app|version", false},
      {kServiceAsUserinfo, "main", "plugin:app|version", false},
      {kNoUrl, "main", "plugin:app|version", false},
  };
  const auto& access = app_context()->access;
  for (const auto& call : calls) {
    const auto origin = origin_of(call.page);
    SCOPED_TRACE((origin.local ? std::string("local") : origin.url) + " in " + call.label + ": " +
                 call.key);
    const auto decision = access.check(call.key, origin, call.label);
    EXPECT_EQ(decision.allowed, call.allowed);
    // The grants of open_url have a scope, which the next test examines. For the other keys the
    // list must be empty whether the call is allowed or refused.
    if (std::string_view(call.key) != "plugin:opener|open_url") {
      EXPECT_TRUE(decision.scopes.empty());
    }
  }
}

TEST(AccessCheck, OpenUrlCarriesScopeOneFromEitherContext) {
  const auto& access = app_context()->access;
  for (const auto& origin :
       {fw::CallerOrigin::remote(service_page()), fw::CallerOrigin::local_page()}) {
    const auto decision = access.check("plugin:opener|open_url", origin, "main");
    ASSERT_TRUE(decision.allowed);
    // Both grants of open_url refer to scope 1, but a call fits only the one for its own context,
    // so the scope comes back once, not twice.
    ASSERT_EQ(decision.scopes.size(), 1u);
    EXPECT_EQ(fw::JsonValue(decision.scopes[0].allow),
              fw::JsonValue::parse(R"([{"url":"http://**"},{"url":"https://**"}])"));
    EXPECT_TRUE(decision.scopes[0].deny.empty());
  }
  // Neither of the two grants names callout, and a refused decision must come back without the
  // scope.
  const auto refused =
      access.check("plugin:opener|open_url", fw::CallerOrigin::local_page(), "callout");
  EXPECT_FALSE(refused.allowed);
  EXPECT_TRUE(refused.scopes.empty());
}

// Small capability sets that show what the program's own table cannot: a deny entry, a remote-only
// capability, and the application-level switch.
TEST(AccessCheck, DenyEntriesRemoteOnlyGrantsAndAppAcl) {
  const auto manifests = build_acl_manifests();
  ASSERT_TRUE(manifests.has_value());
  Capability allow{"allow", {"aux-*", "main"}, {}, true, {}, {{"core:window:allow-close", {}}}};
  Capability deny{"deny", {"main"}, {}, true, {}, {{"core:window:deny-close", {}}}};
  // The false flag shuts out local pages and the URL admits the service. That is why hide is
  // allowed below for the service in main but refused for a local page in the same window.
  Capability remote_only{"remote",
                         {"main"},
                         {},
                         false,
                         {std::string(settings::kServiceOrigin)},
                         {{"core:window:allow-hide", {}}}};
  auto table = resolve_access_table({allow, deny, remote_only}, *manifests);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->denied_commands.size(), 1u);
  // Has to be set before the table is moved into the authority. With the switch on, an
  // application-level command without an entry is refused to local pages too.
  table->has_app_acl = true;
  const AccessAuthority access(*manifests, std::move(*table));

  const auto local = fw::CallerOrigin::local_page();
  const auto service = fw::CallerOrigin::remote(service_page());
  // Window main matches both the allow and the deny capability and is refused, while aux-1 matches
  // only the first and is allowed. A denial thus outweighs a grant, but only in the windows it
  // names.
  EXPECT_FALSE(access.check("plugin:window|close", local, "main").allowed);
  EXPECT_TRUE(access.check("plugin:window|close", local, "aux-1").allowed);
  EXPECT_TRUE(access.check("plugin:window|hide", service, "main").allowed);
  EXPECT_FALSE(access.check("plugin:window|hide", local, "main").allowed);
  EXPECT_FALSE(access.check("open_in_browser", local, "main").allowed);
}

TEST(ResolveAccessTable, RefusesBrokenCapabilities) {
  const auto manifests = build_acl_manifests();
  ASSERT_TRUE(manifests.has_value());
  struct Case {
    const char* what;
    Capability capability;
  };
  // Each row is refused for a different reason. "default" has no prefix naming a manifest, "[main"
  // opens a bracket it never closes, and the URL lacks a scheme. A permission that brings its own
  // scope is an error as well, rather than having that scope dropped.
  const Case cases[] = {
      {"unknown permission", {"c", {"main"}, {}, true, {}, {{"core:window:allow-fly", {}}}}},
      {"unknown manifest", {"c", {"main"}, {}, true, {}, {{"nope:default", {}}}}},
      {"no manifest named", {"c", {"main"}, {}, true, {}, {{"default", {}}}}},
      {"permission with its own scope", {"c", {"main"}, {}, true, {}, {{"opener:default", {}}}}},
      {"broken window pattern", {"c", {"[main"}, {}, true, {}, {{"log:default", {}}}}},
      {"broken URL pattern", {"c", {"main"}, {}, false, {"qorapp.example"}, {{"log:default", {}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto table = resolve_access_table({c.capability}, *manifests);
    ASSERT_FALSE(table.has_value());
    // The message must begin with the capability's identifier, here "c", so that the broken one
    // can be found among several.
    EXPECT_TRUE(table.error().starts_with("c: ")) << table.error();
  }
}

}  // namespace
}  // namespace qor::config
