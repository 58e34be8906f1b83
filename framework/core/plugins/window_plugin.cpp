// plugin:window — the getters a page may use, each for the calling window
// or the one named by the optional `label` argument.
#include "table_plugin.h"

namespace dorvo::frame::detail {

namespace {

// Builds the command table through which a page reads window state. Most entries come from getter,
// which turns a small reading function into a full command: find the target window, fetch its
// state, convert one field to JSON and resolve. The two JSON helpers give sizes and positions one
// shape for all the getters that return them. Listing the windows and toggling maximize need more
// than one field read, so they are written out.
nlohmann::json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

// A command answering one value read from the window's state.
template <class F>
TablePlugin::Command getter(F read) {
  // The reader is captured by copy because the command stays in the plugin's table long after
  // getter has returned.
  return [read](Invoke& invoke) {
    auto window = target_window(invoke);
    // target_window has rejected the call by now; answering here would be a second answer.
    if (!window) return;
    auto state = window->state();
    if (!state) return invoke.reject(state.error());
    invoke.resolve(read(*state));
  };
}

void toggle_maximize(Invoke& invoke) {
  auto window = target_window(invoke);
  if (!window) return;
  auto state = window->state();
  if (!state) return invoke.reject(state.error());
  // The direction comes from the state just read: a maximized window is restored, any other is
  // maximized.
  auto done = state->maximized ? window->unmaximize() : window->maximize();
  if (!done) return invoke.reject(done.error());
  invoke.resolve(nullptr);
}

void all_windows(Invoke& invoke) {
  nlohmann::json labels = nlohmann::json::array();
  // Plain label strings here, unlike get_all_webviews, which lists objects.
  for (const Window& w : invoke.app().windows()) labels.push_back(w.label());
  invoke.resolve(std::move(labels));
}

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
  using S = const WindowState&;
  // Each reader sees the state by reference, valid only during the call, so it must return JSON
  // that owns its data.
  return std::make_unique<TablePlugin>(
      "window", TablePlugin::Table{
                    {"get_all_windows", all_windows},
                    {"scale_factor", getter([](S s) { return nlohmann::json(s.scale_factor); })},
                    {"inner_position", getter([](S s) { return position_json(s.inner_position); })},
                    {"outer_position", getter([](S s) { return position_json(s.outer_position); })},
                    {"inner_size", getter([](S s) { return size_json(s.inner_size); })},
                    {"outer_size", getter([](S s) { return size_json(s.outer_size); })},
                    {"is_fullscreen", getter([](S s) { return nlohmann::json(s.fullscreen); })},
                    {"is_minimized", getter([](S s) { return nlohmann::json(s.minimized); })},
                    {"is_maximized", getter([](S s) { return nlohmann::json(s.maximized); })},
                    {"is_focused", getter([](S s) { return nlohmann::json(s.focused); })},
                    {"is_decorated", getter([](S s) { return nlohmann::json(s.decorated); })},
                    {"is_resizable", getter([](S s) { return nlohmann::json(s.resizable); })},
                    {"is_maximizable", getter([](S s) { return nlohmann::json(s.maximizable); })},
                    {"is_minimizable", getter([](S s) { return nlohmann::json(s.minimizable); })},
                    {"is_closable", getter([](S s) { return nlohmann::json(s.closable); })},
                    {"is_visible", getter([](S s) { return nlohmann::json(s.visible); })},
                    {"is_enabled", getter([](S s) { return nlohmann::json(s.enabled); })},
                    {"title", getter([](S s) { return nlohmann::json(s.title); })},
                    {"internal_toggle_maximize", toggle_maximize},
                });
}

}  // namespace dorvo::frame::detail
