// plugin:webview — one web view per window, filling it.
#include "table_plugin.h"

namespace dorvo::frame::detail {

namespace {

// Answers the page's questions about web views from window data alone: each window is listed as
// one web view under the window's own label, and its size is the window's inner size. Where
// target_window gives nullopt it has already rejected the call, so the handlers return without
// answering again.
void all_webviews(Invoke& invoke) {
  nlohmann::json list = nlohmann::json::array();
  for (const Window& w : invoke.app().windows()) list.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
  invoke.resolve(std::move(list));
}

void position(Invoke& invoke) {
  auto window = target_window(invoke);
  if (!window) return;
  // The web view fills its window, so it sits at the window's origin.
  if (auto state = window->state(); !state) return invoke.reject(state.error());
  // The state was read only so that a window unable to report it rejects the call; its values are
  // not used.
  invoke.resolve({{"x", 0}, {"y", 0}});
}

void size(Invoke& invoke) {
  auto window = target_window(invoke);
  if (!window) return;
  auto state = window->state();
  if (!state) return invoke.reject(state.error());
  invoke.resolve({{"width", state->inner_size.width}, {"height", state->inner_size.height}});
}

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
  return std::make_unique<TablePlugin>("webview", TablePlugin::Table{
                                                      {"get_all_webviews", all_webviews},
                                                      {"webview_position", position},
                                                      {"webview_size", size},
                                                  });
}

}  // namespace dorvo::frame::detail
