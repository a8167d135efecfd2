#include "config/manifests.hpp"

#include <algorithm>
#include <vector>

namespace qor::config {
namespace {

// One manifest as compact data: its commands and the members of its default set in stored order,
// each a space-separated list.
struct ManifestData {
  std::string_view key;
  std::string_view commands;
  std::string_view default_members;
};

// Every manifest in key order.
constexpr ManifestData kManifests[] = {
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default "
     "core:app:default core:image:default core:resources:default core:menu:default "
     "core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows toolkit_version version",
     "allow-version allow-name allow-toolkit-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "emit emit_to listen unlisten",
     "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items "
     "allow-get allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu "
     "allow-text allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname "
     "allow-extname allow-basename allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
     "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
     "allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size "
     "allow-internal-toggle-devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable "
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar "
     "set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
     "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces "
     "show start_dragging start_resize_dragging theme title toggle_maximize unmaximize "
     "unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
     "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
     "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
     "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier "
     "allow-internal-toggle-maximize"},
    {"deep-link", "get_current is_registered register unregister", "allow-get-current"},
    {"global-shortcut", "is_registered register register_all unregister unregister_all", ""},
    {"log", "log", "allow-log"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show",
     "allow-is-permission-granted allow-request-permission allow-notify "
     "allow-register-action-types allow-register-listener allow-cancel allow-get-pending "
     "allow-remove-active allow-get-active allow-check-permissions allow-show allow-batch "
     "allow-list-channels allow-delete-channel allow-create-channel allow-permission-state"},
    {"opener", "open_path open_url reveal_item_in_dir",
     "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"process", "exit restart", "allow-exit allow-restart"},
    {"qor-callout",
     "callout_answer callout_hide callout_open callout_pending callout_reply callout_show",
     "allow-callout-show allow-callout-hide allow-callout-pending allow-callout-answer "
     "allow-callout-reply allow-callout-open"},
    {"qor-computer",
     "computer_allow computer_allow_admin computer_call computer_grant computer_install "
     "computer_restart_driver computer_status computer_stop",
     "allow-computer-status allow-computer-install allow-computer-grant "
     "allow-computer-restart-driver allow-computer-allow-admin allow-computer-call "
     "allow-computer-stop allow-computer-allow"},
    {"qor-dictation", "dictation_available dictation_start dictation_stop",
     "allow-dictation-available allow-dictation-start allow-dictation-stop"},
    {"qor-downloads", "download_location open_download reveal_downloads",
     "allow-download-location allow-reveal-downloads allow-open-download"},
    {"qor-exitnode", "exit_available exit_close exit_open exit_reset exit_write",
     "allow-exit-available allow-exit-open allow-exit-write allow-exit-close allow-exit-reset"},
    {"qor-notify", "notify", "allow-notify"},
    {"qor-server-setup", "setup_available setup_cancel setup_local setup_start setup_status",
     "allow-setup-available allow-setup-local allow-setup-start allow-setup-status "
     "allow-setup-cancel"},
    {"qor-window", "new_window quick_live_done", "allow-new-window allow-quick-live-done"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};

// The one permission outside the rule: URLs the opener may open, granting no command by itself.
struct ScopedPermissionData {
  std::string_view manifest;
  std::string_view identifier;
  std::string_view allowed_urls;
};
constexpr ScopedPermissionData kScopedPermissions[] = {
    {"opener", "allow-default-urls", "mailto:* tel:* http://* https://*"},
};

std::vector<std::string> words(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < list.size()) {
    const auto space = list.find(' ', start);
    const auto end = space == std::string_view::npos ? list.size() : space;
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

fw::Result<void> add_permission(AclManifest& manifest, std::string_view key,
                                Permission permission) {
  const std::string identifier = permission.identifier;
  if (!manifest.permissions.emplace(identifier, std::move(permission)).second) {
    return fw::fail("duplicate permission " + std::string(key) + ":" + identifier);
  }
  return {};
}

// Every member of a default set names a permission of its own manifest, or another manifest's set.
fw::Result<void> check_default_members(const AclManifests& manifests) {
  for (const auto& [key, manifest] : manifests) {
    for (const auto& member : manifest.default_permission->members) {
      const auto colon = member.rfind(':');
      const std::string_view owner = colon == std::string::npos
                                         ? std::string_view(key)
                                         : std::string_view(member).substr(0, colon);
      const std::string_view identifier = colon == std::string::npos
                                              ? std::string_view(member)
                                              : std::string_view(member).substr(colon + 1);
      const auto target = manifests.find(owner);
      const bool found =
          target != manifests.end() &&
          (identifier == "default" ? target->second.default_permission.has_value()
                                   : target->second.permissions.contains(identifier));
      if (!found) return fw::fail("default set of " + key + " names unknown " + member);
    }
  }
  return {};
}

}  // namespace

std::string allow_identifier(std::string_view command) {
  return "allow-" + hyphenated(command);
}

std::string deny_identifier(std::string_view command) {
  return "deny-" + hyphenated(command);
}

fw::Result<AclManifests> build_acl_manifests() {
  AclManifests manifests;
  for (const auto& data : kManifests) {
    AclManifest manifest;
    manifest.default_permission = PermissionSet{"default", "", words(data.default_members)};
    for (const auto& command : words(data.commands)) {
      Permission allow;
      allow.identifier = allow_identifier(command);
      allow.commands_allow = {command};
      if (auto added = add_permission(manifest, data.key, std::move(allow)); !added) {
        return fw::fail(added.error());
      }
      Permission deny;
      deny.identifier = deny_identifier(command);
      deny.commands_deny = {command};
      if (auto added = add_permission(manifest, data.key, std::move(deny)); !added) {
        return fw::fail(added.error());
      }
    }
    if (!manifests.emplace(std::string(data.key), std::move(manifest)).second) {
      return fw::fail("duplicate manifest " + std::string(data.key));
    }
  }
  for (const auto& data : kScopedPermissions) {
    const auto manifest = manifests.find(data.manifest);
    if (manifest == manifests.end()) return fw::fail("no manifest " + std::string(data.manifest));
    Permission scoped;
    scoped.identifier = std::string(data.identifier);
    scoped.scope_allow.emplace();
    for (const auto& url : words(data.allowed_urls)) {
      fw::JsonValue entry = fw::JsonValue::object();
      entry["url"] = url;
      scoped.scope_allow->push_back(std::move(entry));
    }
    if (auto added = add_permission(manifest->second, data.manifest, std::move(scoped)); !added) {
      return fw::fail(added.error());
    }
  }
  if (auto checked = check_default_members(manifests); !checked) return fw::fail(checked.error());
  return manifests;
}

}  // namespace qor::config
