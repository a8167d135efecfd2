/*
 * Checks the program's access decisions against a second, simpler calculation. The model expands
 * lists of permission references into sets of command keys and matches origins and labels with
 * plain string operations; one test then compares the two for each combination of key, origin and
 * window. Others pin how many keys each caller reaches and compare parallel checks with a
 * sequential run. Both sides read the same manifests, so the comparison covers expansion and
 * matching, not whether a manifest lists the right commands.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "config/manifests.hpp"
#include "context_fixture.hpp"

namespace qor::config {
namespace {

using testing::app_context;
using testing::service_page;
using testing::staging_page;

// An independent model of the two capabilities: plain sets of commands, label prefixes and origin
// texts, with none of the table, glob or URL-pattern code.
struct ModelCapability {
  // A trailing * matches by prefix; other entries must equal the label.
  std::vector<std::string> windows;
  bool local;
  bool service;
  // Each is a manifest name, a colon and a permission id; the name may itself contain a colon.
  std::vector<std::string> references;
};

// The only capability that lists the callout window, and it is closed to the service origin, so a
// service page in the callout gets no plugin command.
const ModelCapability kLocalPages{{"main", "callout", "aux-*"},
                                  true,
                                  false,
                                  {"core:default", "core:webview:allow-set-webview-zoom",
                                   "qor-callout:default", "qor-downloads:default"}};

// Open to local pages too, so a local page in main or an aux window holds the grants of both
// capabilities.
const ModelCapability kRemoteApp{{"main", "aux-*"},
                                 true,
                                 true,
                                 {"core:app:allow-version",
                                  "core:event:default",
                                  "core:webview:allow-set-webview-zoom",
                                  "core:window:allow-close",
                                  "core:window:allow-minimize",
                                  "core:window:allow-unminimize",
                                  "core:window:allow-show",
                                  "core:window:allow-set-focus",
                                  "core:window:allow-set-title",
                                  "core:window:allow-start-dragging",
                                  "core:window:allow-toggle-maximize",
                                  "core:window:allow-internal-toggle-maximize",
                                  "core:window:allow-is-fullscreen",
                                  "core:window:allow-is-maximized",
                                  "notification:default",
                                  "opener:allow-open-url",
                                  "process:allow-restart",
                                  "updater:default",
                                  "qor-callout:default",
                                  "qor-computer:default",
                                  "qor-dictation:default",
                                  "qor-downloads:default",
                                  "qor-exitnode:default",
                                  "qor-notify:default",
                                  "qor-server-setup:default",
                                  "qor-window:default"}};

class Model {
 public:
  explicit Model(const AclManifests& manifests) : manifests_(manifests) {
    // This order fixes the meaning of the indexes in keys_; allowed() must list the capabilities
    // in the same order.
    for (const auto* capability : {&kLocalPages, &kRemoteApp}) {
      std::set<std::string> keys;
      for (const auto& reference : capability->references) {
        // Splits at the last colon: "core:window:allow-close" gives manifest "core:window" and id
        // "allow-close".
        const auto colon = reference.rfind(':');
        expand(reference.substr(0, colon), reference.substr(colon + 1), keys);
      }
      keys_.push_back(std::move(keys));
    }
  }

  bool allowed(const std::string& key, const fw::CallerOrigin& origin,
               const std::string& label) const {
    // Commands outside plugins depend on the origin alone; the label is not looked at.
    if (!key.starts_with("plugin:")) return origin.local;
    // The whole origin text must be equal, so another scheme, host or port does not count as the
    // service.
    const bool service = !origin.local && origin_text(origin.url) == settings::kServiceOrigin;
    const ModelCapability* capabilities[] = {&kLocalPages, &kRemoteApp};
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& capability = *capabilities[i];
      // Key, window and origin must all match within one capability. A label from one cannot be
      // combined with an origin from the other.
      if (!keys_[i].contains(key) || !label_in(label, capability.windows)) continue;
      if ((origin.local && capability.local) || (service && capability.service)) return true;
    }
    return false;
  }

  std::size_t scopes(const std::string& key, const fw::CallerOrigin& origin,
                     const std::string& label) const {
    // Only the remote app capability refers to the opener, so an allowed open_url carries one
    // scope. Other commands are expected to carry none.
    return key == "plugin:opener|open_url" && allowed(key, origin, label) ? 1 : 0;
  }

 private:
  // Adds the keys of one permission, following default sets recursively. The set absorbs commands
  // reached by several paths, and at() throws on an unknown manifest or id, so a wrong reference
  // stops the test. Default sets must not refer to each other in a circle, or this would not end.
  void expand(const std::string& manifest, const std::string& id, std::set<std::string>& keys) {
    const auto& m = manifests_.at(manifest);
    if (id == "default") {
      for (const auto& member : m.default_permission->members) {
        const auto colon = member.rfind(':');
        // A member without a colon belongs to the same manifest; one with a colon names another
        // manifest.
        if (colon == std::string::npos) {
          expand(manifest, member, keys);
        } else {
          expand(member.substr(0, colon), member.substr(colon + 1), keys);
        }
      }
      return;
    }
    // Keys drop the "core:" prefix: manifest "core:window" with command "close" gives
    // "plugin:window|close".
    const std::string plugin = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    for (const auto& command : m.permissions.at(id).commands_allow) {
      keys.insert("plugin:" + plugin + "|" + command);
    }
  }

  static bool label_in(const std::string& label, const std::vector<std::string>& windows) {
    for (const auto& window : windows) {
      // For "aux-*" the star is cut off and "aux-" is compared as a prefix, so "aux-12" matches.
      if (window.ends_with('*') ? label.starts_with(window.substr(0, window.size() - 1))
                                : label == window) {
        return true;
      }
    }
    return false;
  }

  // "scheme://host[:port]" of a plain URL.
  static std::string origin_text(const std::string& url) {
    const auto authority = url.find("://");
    if (authority == std::string::npos) return {};
    const auto end = url.find_first_of("/?#", authority + 3);
    return url.substr(0, end);
  }

  // A reference, so the manifests must outlive the model.
  const AclManifests& manifests_;
  std::vector<std::set<std::string>> keys_;
};

TEST(AccessModel, EveryKeyOriginAndWindowAgreesWithTheModel) {
  const auto& access = app_context()->access;
  const Model model(access.acl_manifests());

  // Gathers the granted keys, every command the manifests' permissions allow, granted or not, and
  // hand-made ones. Being a set, it tests a key found in several places once.
  std::set<std::string> keys;
  for (const auto& [key, grants] : access.table().allowed_commands) keys.insert(key);
  for (const auto& [manifest, m] : access.acl_manifests()) {
    for (const auto& [id, permission] : m.permissions) {
      for (const auto& command : permission.commands_allow)
        keys.insert(command_key(manifest, command));
    }
  }
  // Near misses that must not match by accident: an empty plugin or command, another letter case,
  // a trailing space, an extra character, a missing prefix.
  for (const char* key :
       {"plugin:nope|x", "plugin:window|", "plugin:|close", "plugin:window|Close",
        "plugin:window|close ", "plugin:qor-computer|computer_call2", "plugin:qor-computer",
        "plugin:app|framework_version", "window|close", "open_in_browser", "anything_else", ""}) {
    keys.insert(key);
  }

  const std::vector<fw::CallerOrigin> origins{
      fw::CallerOrigin::local_page(),
      fw::CallerOrigin::remote(service_page()),
      fw::CallerOrigin::remote(service_page("/")),
      fw::CallerOrigin::remote(std::string(settings::kServiceOrigin)),
      fw::CallerOrigin::remote(staging_page()),
      fw::CallerOrigin::remote("https://evil.test/app"),
  };
  const std::vector<std::string> labels{"main", "aux-3", "aux-12", "callout", "settings"};

  std::size_t checks = 0, mismatches = 0;
  for (const auto& key : keys) {
    for (const auto& origin : origins) {
      for (const auto& label : labels) {
        ++checks;
        const auto decision = access.check(key, origin, label);
        if (decision.allowed != model.allowed(key, origin, label) ||
            decision.scopes.size() != model.scopes(key, origin, label)) {
          // Reports the first ten differences in detail and goes on counting, so one broad error
          // does not flood the output.
          if (++mismatches <= 10) {
            ADD_FAILURE() << (origin.local ? "local" : origin.url) << " in " << label << ": " << key
                          << " -> " << decision.allowed;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(checks, keys.size() * origins.size() * labels.size());
  // Guards against an empty comparison: with hardly any keys, both sides would agree without
  // proving much.
  EXPECT_GT(keys.size(), 240u);
}

// How many keys of the table each caller reaches.
TEST(AccessModel, KeysReachedPerCaller) {
  const auto& access = app_context()->access;
  const auto reached = [&](const fw::CallerOrigin& origin, const std::string& label) {
    std::size_t count = 0;
    for (const auto& [key, grants] : access.table().allowed_commands) {
      count += access.check(key, origin, label).allowed ? 1 : 0;
    }
    return count;
  };
  const auto local = fw::CallerOrigin::local_page();
  const auto service = fw::CallerOrigin::remote(service_page());
  // A local main page reaches the union of both capabilities, the local callout only the first
  // (102) and a service page only the second (72). As 102 + 72 - 156 = 18, they share 18 keys.
  EXPECT_EQ(reached(local, "main"), 156u);
  EXPECT_EQ(reached(local, "aux-1"), 156u);
  EXPECT_EQ(reached(local, "callout"), 102u);
  EXPECT_EQ(reached(service, "main"), 72u);
  EXPECT_EQ(reached(service, "aux-4"), 72u);
  EXPECT_EQ(reached(service, "callout"), 0u);
  EXPECT_EQ(reached(fw::CallerOrigin::remote(staging_page()), "main"), 0u);
  EXPECT_EQ(reached(local, "unknown"), 0u);
}

// The context is only read after it is built: threads checking at once see what one thread sees.
TEST(AccessModel, ConcurrentChecksAgree) {
  const auto& access = app_context()->access;
  const std::vector<fw::CallerOrigin> origins{fw::CallerOrigin::local_page(),
                                              fw::CallerOrigin::remote(service_page()),
                                              fw::CallerOrigin::remote(staging_page())};
  const auto decide_all = [&] {
    std::vector<bool> decisions;
    // Repeating the pass makes it likelier that the threads overlap. The order of visits is fixed,
    // so results can be compared position by position.
    for (int round = 0; round < 20; ++round) {
      for (const auto& [key, grants] : access.table().allowed_commands) {
        for (const auto& origin : origins) {
          for (const char* label : {"main", "callout", "aux-2"}) {
            decisions.push_back(access.check(key, origin, label).allowed);
          }
        }
      }
    }
    return decisions;
  };
  const auto expected = decide_all();
  // Sized before the threads start, so no element moves, and each thread writes only its own
  // vector. A single shared vector<bool> would not do, since neighbouring bits share storage.
  std::vector<std::vector<bool>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = decide_all(); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace qor::config
