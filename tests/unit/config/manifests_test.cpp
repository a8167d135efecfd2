#include "config/manifests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace qor::config {
namespace {

const AclManifests& manifests() {
  static const AclManifests built = [] {
    auto result = build_acl_manifests();
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
  }();
  return built;
}

std::vector<std::string> permission_ids(const AclManifest& manifest) {
  std::vector<std::string> ids;
  for (const auto& [id, permission] : manifest.permissions) ids.push_back(id);
  return ids;
}

// The commands of a manifest: those of its "allow-" permissions, in map order.
std::vector<std::string> commands_of(const AclManifest& manifest) {
  std::vector<std::string> commands;
  for (const auto& [id, permission] : manifest.permissions) {
    commands.insert(commands.end(), permission.commands_allow.begin(),
                    permission.commands_allow.end());
  }
  return commands;
}

TEST(AclManifests, TwentyFiveManifestsInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "core",         "core:app",     "core:event",       "core:image",
                      "core:menu",    "core:path",    "core:resources",   "core:tray",
                      "core:webview", "core:window",  "deep-link",        "global-shortcut",
                      "log",          "notification", "opener",           "process",
                      "qor-callout",  "qor-computer", "qor-dictation",    "qor-downloads",
                      "qor-exitnode", "qor-notify",   "qor-server-setup", "qor-window",
                      "updater"}));
  const auto total = std::accumulate(
      manifests().begin(), manifests().end(), std::size_t{0},
      [](std::size_t sum, const auto& entry) { return sum + entry.second.permissions.size(); });
  EXPECT_EQ(total, 463u);
}

TEST(AclManifests, CountsPerManifest) {
  struct Row {
    const char* key;
    std::size_t commands;
    std::size_t permissions;
    std::size_t default_members;
  };
  const Row rows[] = {
      {"core", 0, 0, 9},
      {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28},
      {"deep-link", 4, 8, 1},
      {"global-shortcut", 5, 10, 0},
      {"log", 1, 2, 1},
      {"notification", 16, 32, 16},
      {"opener", 3, 7, 3},
      {"process", 2, 4, 2},
      {"qor-callout", 6, 12, 6},
      {"qor-computer", 8, 16, 8},
      {"qor-dictation", 3, 6, 3},
      {"qor-downloads", 3, 6, 3},
      {"qor-exitnode", 5, 10, 5},
      {"qor-notify", 1, 2, 1},
      {"qor-server-setup", 5, 10, 5},
      {"qor-window", 2, 4, 2},
      {"updater", 4, 8, 4},
  };
  ASSERT_EQ(std::size(rows), manifests().size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const auto& manifest = manifests().at(row.key);
    EXPECT_EQ(commands_of(manifest).size(), row.commands);
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    ASSERT_TRUE(manifest.default_permission.has_value());
    EXPECT_EQ(manifest.default_permission->members.size(), row.default_members);
  }
}

// Every permission but one is "allow-"/"deny-" + the command with hyphens, naming the command
// with its underscores in exactly one list; none carries anything else.
TEST(AclManifests, EveryPermissionFollowsTheRule) {
  std::size_t outside_the_rule = 0;
  for (const auto& [key, manifest] : manifests()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(manifest.default_permission->identifier, "default");
    EXPECT_EQ(manifest.default_permission->description, "");
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());

    const auto commands = commands_of(manifest);
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
    EXPECT_EQ(std::adjacent_find(commands.begin(), commands.end()), commands.end());
    std::size_t ruled = 0;
    for (const auto& command : commands) {
      const auto& allow = manifest.permissions.at(allow_identifier(command));
      const auto& deny = manifest.permissions.at(deny_identifier(command));
      EXPECT_EQ(allow.commands_allow, std::vector<std::string>{command});
      EXPECT_TRUE(allow.commands_deny.empty());
      EXPECT_TRUE(deny.commands_allow.empty());
      EXPECT_EQ(deny.commands_deny, std::vector<std::string>{command});
      for (const auto* permission : {&allow, &deny}) {
        EXPECT_FALSE(permission->description || permission->scope_allow || permission->scope_deny ||
                     permission->platforms || permission->version)
            << permission->identifier;
      }
      ruled += 2;
    }
    for (const auto& [id, permission] : manifest.permissions) EXPECT_EQ(permission.identifier, id);
    outside_the_rule += manifest.permissions.size() - ruled;
  }
  EXPECT_EQ(outside_the_rule, 1u);
}

TEST(AclManifests, HyphensOnlyInIdentifiers) {
  struct Row {
    const char* key;
    const char* identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };
  const Row rows[] = {
      {"core:event", "allow-emit-to", {"emit_to"}, {}},
      {"core:event", "deny-emit-to", {}, {"emit_to"}},
      {"core:resources", "allow-close", {"close"}, {}},
      {"core:menu", "deny-set-as-windows-menu-for-nsapp", {}, {"set_as_windows_menu_for_nsapp"}},
      {"core:window", "allow-set-size", {"set_size"}, {}},
      {"core:window", "deny-toggle-maximize", {}, {"toggle_maximize"}},
      {"core:window", "allow-set-visible-on-all-workspaces", {"set_visible_on_all_workspaces"}, {}},
      {"core:menu", "allow-new", {"new"}, {}},
      {"core:tray", "allow-new", {"new"}, {}},
      {"global-shortcut", "allow-register-all", {"register_all"}, {}},
      {"updater", "allow-download", {"download"}, {}},
      {"qor-computer", "allow-computer-allow", {"computer_allow"}, {}},
      {"qor-computer", "allow-computer-allow-admin", {"computer_allow_admin"}, {}},
      {"qor-window", "deny-quick-live-done", {}, {"quick_live_done"}},
      {"notification", "allow-notify", {"notify"}, {}},
      {"qor-notify", "allow-notify", {"notify"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.key) + ":" + row.identifier);
    const auto& permission = manifests().at(row.key).permissions.at(row.identifier);
    EXPECT_EQ(permission.commands_allow, row.allow);
    EXPECT_EQ(permission.commands_deny, row.deny);
  }
  // Same identifier, two manifests, two separate permissions.
  EXPECT_NE(&manifests().at("notification").permissions.at("allow-notify"),
            &manifests().at("qor-notify").permissions.at("allow-notify"));
}

TEST(AclManifests, DefaultSetsKeepTheirStoredOrder) {
  struct Row {
    const char* key;
    std::vector<std::string> members;
  };
  const Row rows[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", allow_identifier(kFrameworkVersionCommand),
        "allow-identifier", "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"deep-link", {"allow-get-current"}},
      {"global-shortcut", {}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"qor-exitnode",
       {"allow-exit-available", "allow-exit-open", "allow-exit-write", "allow-exit-close",
        "allow-exit-reset"}},
      {"qor-downloads",
       {"allow-download-location", "allow-reveal-downloads", "allow-open-download"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(manifests().at(row.key).default_permission->members, row.members);
  }
  const auto& menu = manifests().at("core:menu").default_permission->members;
  EXPECT_EQ(menu.front(), "allow-new");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  const auto& window = manifests().at("core:window").default_permission->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  const auto visible = std::find(window.begin(), window.end(), "allow-is-visible");
  ASSERT_NE(visible, window.end());
  EXPECT_EQ(*(visible + 1), "allow-is-enabled");
}

TEST(AclManifests, NoDenyPermissionIsADefaultMember) {
  for (const auto& [key, manifest] : manifests()) {
    for (const auto& member : manifest.default_permission->members) {
      EXPECT_FALSE(member.starts_with("deny-")) << key << ": " << member;
      if (key != "core") {
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << ": " << member;
      }
    }
  }
}

TEST(AclManifests, PermissionMapsIterateInByteOrder) {
  EXPECT_EQ(permission_ids(manifests().at("updater")),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-download-and-install",
                                      "allow-install", "deny-check", "deny-download",
                                      "deny-download-and-install", "deny-install"}));
  EXPECT_EQ(permission_ids(manifests().at("opener")),
            (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                      "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                                      "deny-reveal-item-in-dir"}));
  const auto window = permission_ids(manifests().at("core:window"));
  EXPECT_EQ(window[0], "allow-activity-name");
  EXPECT_EQ(window[77], "allow-unminimize");
  EXPECT_EQ(window[78], "deny-activity-name");
  EXPECT_EQ(window[155], "deny-unminimize");
  const auto size = std::find(window.begin(), window.end(), "allow-set-size");
  ASSERT_LT(size + 2, window.end());
  EXPECT_EQ(*(size + 1), "allow-set-size-constraints");
  EXPECT_EQ(*(size + 2), "allow-set-skip-taskbar");
  const auto tray = permission_ids(manifests().at("core:tray"));
  const auto icon = std::find(tray.begin(), tray.end(), "allow-set-icon");
  ASSERT_LT(icon + 3, tray.end());
  EXPECT_EQ(std::vector<std::string>(icon, icon + 4),
            (std::vector<std::string>{"allow-set-icon", "allow-set-icon-as-template",
                                      "allow-set-icon-with-as-template", "allow-set-menu"}));
}

TEST(AclManifests, TheOpenersDefaultUrlsCarryAScopeAndNoCommand) {
  const auto& permission = manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(permission.commands_allow.empty());
  EXPECT_TRUE(permission.commands_deny.empty());
  EXPECT_FALSE(permission.scope_deny.has_value());
  ASSERT_TRUE(permission.scope_allow.has_value());
  EXPECT_EQ(fw::JsonValue(*permission.scope_allow),
            fw::JsonValue::parse(
                R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_FALSE(manifests().at("opener").permissions.contains("deny-default-urls"));
}

TEST(AclManifests, FrameworkVersionCommandSortsBeforeVersion) {
  const auto commands = commands_of(manifests().at("core:app"));
  const auto at = std::find(commands.begin(), commands.end(), kFrameworkVersionCommand);
  ASSERT_NE(at, commands.end());
  EXPECT_EQ(*(at - 1), "supports_multiple_windows");
  EXPECT_EQ(*(at + 1), "version");
}

}  // namespace
}  // namespace qor::config
