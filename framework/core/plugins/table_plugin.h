// A plugin as a table of commands keyed by their exact names.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app_core.h"

namespace dorvo::frame::detail {

class TablePlugin : public Plugin {
 public:
  using Command = std::function<void(Invoke&)>;
  using Table = std::map<std::string, Command, std::less<>>;

  TablePlugin(std::string name, Table commands) : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  bool handle(Invoke& invoke) override {
    auto it = commands_.find(invoke.name());
    if (it == commands_.end()) return false;
    it->second(invoke);
    return true;
  }

 private:
  std::string name_;
  Table commands_;
};

// The window a window or webview command acts on: the one named by the
// optional `label` argument, else the caller's. nullopt when the call has
// been rejected for it.
inline std::optional<Window> target_window(Invoke& invoke) {
  auto label = invoke.arg<std::optional<std::string>>("label");
  if (!label) {
    invoke.reject(label.error());
    return std::nullopt;
  }
  if (!*label) return invoke.window();
  auto window = invoke.app().get_window(**label);
  if (!window) invoke.reject(window_not_found_text(**label));
  return window;
}

}  // namespace dorvo::frame::detail
