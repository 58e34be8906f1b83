// The plugin commands that pages may call, written out independently of the
// catalogue's own tables: per plugin, in the order of the "core" default
// set's references and of each plugin's default set.
#pragma once

#include <string_view>
#include <vector>

namespace dorvo::config::test {

// The views do not own their text. The entries below point at string literals, which live as long
// as the program; a view of a temporary string would dangle.
struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Both orders carry meaning: the catalogue tests compare plugins and commands in sequence, while
// the grant table test sorts its keys first. Names need to be unique within a plugin but not
// across plugins, as "new" appears under image, menu and tray. The entries add up to 92 commands,
// a total that tests in both users of this header state as a number.
inline const std::vector<PluginCommands>& granted_plugin_commands() {
  static const std::vector<PluginCommands> EXPECTED = {
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"window", {"get_all_windows",    "scale_factor",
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
                  "scene_identifier",   "internal_toggle_maximize"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"app",
       {"version", "name", "frame_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"resources", {"close"}},
      {"menu",
       {"new",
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
        "set_icon"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
  };
  return EXPECTED;
}

// Keep this list in byte order when adding to it, since the catalogue test matches entry i with
// the i-th allow and the i-th deny identifier. For the same reason "dorvo_signin_forget" stands
// before "dorvo_signin_forget_here". The 14 dorvo_, 3 fenu_ and 3 tts_ names make 20, and the
// grant table test slices its keys by these group sizes.
inline const std::vector<std::string_view>& expected_app_commands() {
  static const std::vector<std::string_view> EXPECTED = {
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
  // Returning a reference to one static vector matters to callers that take begin() and end() from
  // two separate calls: both iterators must belong to the same vector.
  return EXPECTED;
}

}  // namespace dorvo::config::test
