#include "shell/window_commands.h"

#include <algorithm>

#include "command/own_page.h"
#include "config/panel_url.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/url.h"
#include "shell/init_script.h"

namespace dorvo::shell {
namespace {

// The address is acceptable for a panel window: https on the built-in
// panel host (ports, paths and queries not compared).
bool on_panel_host(const url::Url& address, const url::Url& builtin) {
  return address.scheme() == "https" && address.host() && builtin.host() && *address.host() == *builtin.host();
}

bool is_label_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

CommandResult from(const frame::Result& result) {
  if (!result) return command_error(result.error());
  return nullptr;
}

}  // namespace

double fit_size(std::optional<double> given, SizeRange range) {
  double value = given.value_or(range.default_value);
  value = std::max(value, range.lower);
  return std::min(value, range.upper);
}

std::string child_label(const std::optional<std::string>& label) {
  std::string kept;
  if (label) {
    for (unsigned char c : *label) {
      if (kept.size() == MAX_CHILD_LABEL) break;
      if (is_label_char(c)) kept.push_back(static_cast<char>(c));
    }
  }
  return kept.empty() ? std::string(DEFAULT_CHILD_LABEL) : kept;
}

CommandResult dorvo_window_ctl(const frame::Window& window, std::string_view op, std::optional<double> width,
                               std::optional<double> height) {
  if (op == "size") {
    (void)window.set_fullscreen(frame::Toggle::Off);
    (void)window.unmaximize();
    frame::LogicalSize size{fit_size(width, CTL_WIDTH), fit_size(height, CTL_HEIGHT)};
    if (auto resized = window.resize(size); !resized) return command_error(resized.error());
    (void)window.center();
    return nullptr;
  }
  if (op == "close") return from(window.close());
  if (op == "front") {
    (void)window.show();
    return from(window.focus());
  }
  if (op == "framed") return from(window.set_decorations(frame::Toggle::On));
  if (op == "frameless") return from(window.set_decorations(frame::Toggle::Off));
  if (op == "maximize") return from(window.maximize());
  if (op == "fullscreen") return from(window.set_fullscreen(frame::Toggle::On));
  return command_error(std::string(UNKNOWN_OP));
}

CommandResult dorvo_open_window(const frame::App& app, std::string_view address, std::optional<double> width,
                                std::optional<double> height, const std::optional<std::string>& label,
                                const std::optional<std::string>& title) {
  auto builtin = url::parse(config::default_panel_url());
  if (!builtin) return command_error(std::string(OPEN_WINDOW_NO_PANEL));
  auto requested = url::parse(address);
  if (!requested) return command_error(std::string(OPEN_WINDOW_BAD_ADDRESS));
  if (!on_panel_host(*requested, *builtin)) return command_error(std::string(OPEN_WINDOW_FOREIGN_HOST));

  std::string name = child_label(label);
  if (auto existing = app.get_window(name)) {
    (void)existing->show();
    (void)existing->focus();
    return nullptr;
  }

  frame::WindowOptions options;
  options.label = name;
  options.address = frame::WindowAddress::external(requested->href());
  options.title = title ? *title : std::string(DEFAULT_CHILD_TITLE);
  options.inner_size = {fit_size(width, CHILD_WIDTH), fit_size(height, CHILD_HEIGHT)};
  options.focused = true;
  options.init_scripts.push_back(child_init_script(builtin->href()));
  auto created = app.create_window(std::move(options));
  if (!created) return command_error(created.error());
  (void)created->focus();
  return nullptr;
}

CommandResult dorvo_open_app_window(std::string_view address) {
  auto builtin = url::parse(config::default_panel_url());
  if (!builtin) return command_error(std::string(OPEN_APP_WINDOW_NO_PANEL));
  auto requested = url::parse(address);
  if (!requested) return command_error(std::string(BAD_ADDRESS));
  if (!on_panel_host(*requested, *builtin)) return command_error(std::string(FOREIGN_HOST));

  auto self = platform::own_executable_path();
  if (!self) return command_error(self.error());
  platform::ProcessSpawnOptions options;
  options.completion = platform::ProcessCompletion::Detach;
  const std::string args[] = {requested->href()};
  auto started = platform::run_process(self->string(), args, options);
  if (!started) return command_error(started.error());
  return nullptr;
}

CommandResult dorvo_app_ready(const frame::Window& window) {
  if (!is_own_page(window)) return command_error(std::string(READY_NOT_OWN_PAGE));
  return nullptr;
}

CommandResult dorvo_gate_open(const frame::Window& window) {
  if (!is_own_page(window)) return command_error(std::string(GATE_NOT_OWN_PAGE));
  return from(window.show());
}

}  // namespace dorvo::shell
