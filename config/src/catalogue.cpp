// The permission catalogue as constant data: the application's twenty
// commands and the commands of the framework's nine built-in plugins, split
// into those a page may be granted (the plugin's default set, in set order)
// and the rest (byte order). Every command gets an allow- and a deny-
// permission; the default sets name allow- permissions only.
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "config/permissions.h"

namespace dorvo::config {
namespace {

using std::string_view;

// Adding a name here has two effects: app_manifest makes its two permissions, and panel_access,
// which walks the same array through app_commands, grants it to the panel pages. For example,
// "dorvo_gate_open" gets the permission "allow-dorvo-gate-open", which resolves to the grant key
// "dorvo_gate_open".
constexpr string_view APP_COMMANDS[] = {
    "dorvo_app_ready",
    "dorvo_gate_open",
    "dorvo_gate_show",
    "dorvo_open_app_window",
    "dorvo_open_window",
    "dorvo_signin_forget",
    "dorvo_signin_forget_here",
    "dorvo_signin_mint",
    "dorvo_signin_share",
    "dorvo_signin_state",
    "dorvo_update_begin",
    "dorvo_update_chunk",
    "dorvo_update_install",
    "dorvo_window_ctl",
    "fenu_devtools",
    "fenu_private_window",
    "fenu_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
};
// The number has to change together with the list, so a command added or dropped by accident stops
// the build.
static_assert(std::size(APP_COMMANDS) == 20);

// ---- app --------------------------------------------------------------
constexpr string_view APP_DEFAULT[] = {
    "version",         "name",
    "frame_version",   "identifier",
    "bundle_type",     "register_listener",
    "remove_listener", "supports_multiple_windows",
};
// These get permissions like the commands above, but the default set does not name them, so
// "core:default" does not grant them. A capability would have to name one itself, as in
// "core:app:allow-app-hide".
constexpr string_view APP_OTHER[] = {
    "app_hide",          "app_show",      "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility",
};
static_assert(std::size(APP_DEFAULT) == 8 && std::size(APP_OTHER) == 7);

// ---- event, image, menu, path, resources, tray: all in the default set --
constexpr string_view EVENT_DEFAULT[] = {"listen", "unlisten", "emit", "emit_to"};
static_assert(std::size(EVENT_DEFAULT) == 4);

constexpr string_view IMAGE_DEFAULT[] = {"new", "from_bytes", "from_path", "rgba", "size"};
static_assert(std::size(IMAGE_DEFAULT) == 5);

constexpr string_view MENU_DEFAULT[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};
static_assert(std::size(MENU_DEFAULT) == 22);

constexpr string_view PATH_DEFAULT[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
};
static_assert(std::size(PATH_DEFAULT) == 8);

constexpr string_view RESOURCES_DEFAULT[] = {"close"};

constexpr string_view TRAY_DEFAULT[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};
static_assert(std::size(TRAY_DEFAULT) == 12);

// ---- webview ------------------------------------------------------------
constexpr string_view WEBVIEW_DEFAULT[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};
// A page's call to one of these is refused under panel_access: "plugin:webview|print", for
// instance, never becomes a key of the allowed table.
constexpr string_view WEBVIEW_OTHER[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_show",
};
static_assert(std::size(WEBVIEW_DEFAULT) == 4 && std::size(WEBVIEW_OTHER) == 14);

// ---- window -------------------------------------------------------------
// Of the commands that change a window, pages get only
// internal_toggle_maximize: they change windows through the application's
// own window commands.
constexpr string_view WINDOW_DEFAULT[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};
// A command name may recur in several plugins, as set_icon does in menu, tray and window. The
// entries do not collide, because each plugin has its own manifest and the grant key carries the
// plugin's name: "plugin:tray|set_icon" is not "plugin:window|set_icon".
constexpr string_view WINDOW_OTHER[] = {
    "center",
    "close",
    "create",
    "destroy",
    "hide",
    "maximize",
    "minimize",
    "request_user_attention",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
static_assert(std::size(WINDOW_DEFAULT) == 28 && std::size(WINDOW_OTHER) == 50);

// Holds views only, so the arrays behind them must have static storage, as the ones above do. An
// empty second span means that the default set covers the plugin's whole list.
struct Plugin {
  string_view name;
  std::span<const string_view> default_set;
  std::span<const string_view> other;
};

// In byte order of the manifest keys "core:" + name.
constexpr Plugin PLUGINS[] = {
    {"app", APP_DEFAULT, APP_OTHER},
    {"event", EVENT_DEFAULT, {}},
    {"image", IMAGE_DEFAULT, {}},
    {"menu", MENU_DEFAULT, {}},
    {"path", PATH_DEFAULT, {}},
    {"resources", RESOURCES_DEFAULT, {}},
    {"tray", TRAY_DEFAULT, {}},
    {"webview", WEBVIEW_DEFAULT, WEBVIEW_OTHER},
    {"window", WINDOW_DEFAULT, WINDOW_OTHER},
};

// The order in which the "core" default set names the plugins' sets.
constexpr string_view CORE_DEFAULT_ORDER[] = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
};
// Compares the lengths only. A misspelled or repeated name would still compile; a name without a
// manifest then makes the expansion of "core:default" fail when the grants are resolved.
static_assert(std::size(CORE_DEFAULT_ORDER) == std::size(PLUGINS));

// Turns "allow-" and "set_icon" into "allow-set-icon". Two commands of one manifest that differ
// only in '_' against '-' would get the same identifier.
std::string with_hyphens(std::string_view prefix, std::string_view command) {
  std::string id;
  id.reserve(prefix.size() + command.size());
  id.append(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// Only the identifier is hyphenated; the command lists keep the name as it is called, since grant
// keys are built from them. The identifier is also the map key, and emplace keeps an existing
// entry, so a command listed twice in one plugin would be dropped silently the second time.
void add_command(frame::PermissionManifest& manifest, std::string_view command) {
  frame::CommandPermission allow{allow_identifier(command), {std::string(command)}, {}, std::nullopt};
  frame::CommandPermission deny{deny_identifier(command), {}, {std::string(command)}, std::nullopt};
  manifest.permissions.emplace(allow.identifier, std::move(allow));
  manifest.permissions.emplace(deny.identifier, std::move(deny));
}

std::string core_key(std::string_view plugin) { return std::string(CORE_MANIFEST_KEY) + ":" + std::string(plugin); }

// Makes permissions for both lists but puts only the first into the default set. The members are
// bare identifiers without a colon, which makes the expansion look them up in this same manifest.
// No identifier is assigned to the set, so it goes by the one a new DefaultSet has.
frame::PermissionManifest plugin_manifest(const Plugin& plugin) {
  frame::PermissionManifest manifest;
  frame::DefaultSet set;
  set.members.reserve(plugin.default_set.size());
  for (string_view command : plugin.default_set) {
    add_command(manifest, command);
    set.members.push_back(allow_identifier(command));
  }
  for (string_view command : plugin.other) add_command(manifest, command);
  manifest.default_set = std::move(set);
  return manifest;
}

// The core manifest has no permissions of its own, only references to the plugins' sets. A member
// such as "core:window:default" is split at its last colon during expansion, giving the manifest
// "core:window" and the set "default".
frame::PermissionManifest core_manifest() {
  frame::DefaultSet set;
  for (string_view plugin : CORE_DEFAULT_ORDER) set.members.push_back(core_key(plugin) + ":default");
  return frame::PermissionManifest{std::move(set), {}};
}

}  // namespace

// The span refers to the constant array, so it stays valid for the life of the process.
std::span<const std::string_view> app_commands() { return APP_COMMANDS; }

// Capabilities must build their permission names with this function, as panel_access does, so that
// they match the identifiers stored by add_command.
std::string allow_identifier(std::string_view command) { return with_hyphens("allow-", command); }
std::string deny_identifier(std::string_view command) { return with_hyphens("deny-", command); }

// Leaves the default set empty: an application command is granted only when a capability names its
// allow- permission.
frame::PermissionManifest app_manifest() {
  frame::PermissionManifest manifest;
  for (string_view command : APP_COMMANDS) add_command(manifest, command);
  return manifest;
}

// Fills eleven manifests: the application's, the core one and one for each of the nine plugins.
// Their keys must differ, because insert treats a repeated key as fatal. The presence of the
// application's manifest is also what makes resolve_grants turn on checking for application
// commands.
frame::PermissionCatalogue permission_catalogue() {
  frame::PermissionCatalogue catalogue;
  catalogue.insert(std::string(APP_MANIFEST_KEY), app_manifest());
  catalogue.insert(std::string(CORE_MANIFEST_KEY), core_manifest());
  for (const Plugin& plugin : PLUGINS) catalogue.insert(core_key(plugin.name), plugin_manifest(plugin));
  return catalogue;
}

}  // namespace dorvo::config
