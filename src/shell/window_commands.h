// Page commands that control windows: the calling window, child panel
// windows, a new instance of the program, and the own page's readiness.
#pragma once

#include <optional>
#include <string_view>

#include "command/command.h"
#include "framework/app.h"
#include "framework/window.h"

namespace dorvo::shell {

inline constexpr std::string_view UNKNOWN_OP = "dorvo_window_ctl: unknown op";
inline constexpr std::string_view OPEN_WINDOW_NO_PANEL = "dorvo_open_window: no panel address";
inline constexpr std::string_view OPEN_WINDOW_BAD_ADDRESS = "dorvo_open_window: bad address";
inline constexpr std::string_view OPEN_WINDOW_FOREIGN_HOST = "dorvo_open_window: foreign host refused";
inline constexpr std::string_view OPEN_APP_WINDOW_NO_PANEL = "dorvo_open_app_window: no panel address";
inline constexpr std::string_view BAD_ADDRESS = "bad address";
inline constexpr std::string_view FOREIGN_HOST = "foreign host refused";
inline constexpr std::string_view READY_NOT_OWN_PAGE = "ready: not the application's own page";
inline constexpr std::string_view GATE_NOT_OWN_PAGE = "gate: not the application's own page";

inline constexpr std::string_view DEFAULT_CHILD_LABEL = "dorvo-game";
inline constexpr std::size_t MAX_CHILD_LABEL = 48;
// "دورفو", the maker's word in Persian script.
inline constexpr std::string_view DEFAULT_CHILD_TITLE = "\u062F\u0648\u0631\u0641\u0648";

struct SizeRange {
  double default_value, lower, upper;
};
inline constexpr SizeRange CTL_WIDTH{1280, 320, 7680};
inline constexpr SizeRange CTL_HEIGHT{800, 240, 4320};
inline constexpr SizeRange CHILD_WIDTH{1280, 480, 7680};
inline constexpr SizeRange CHILD_HEIGHT{800, 360, 4320};

// The given value (or the default) raised to the lower bound, then lowered
// to the upper one; never rounded.
double fit_size(std::optional<double> given, SizeRange range);
// The ASCII letters, digits, "_" and "-" of `label`, at most 48 of them;
// "dorvo-game" when none is given or nothing is kept.
std::string child_label(const std::optional<std::string>& label);

CommandResult dorvo_window_ctl(const frame::Window& window, std::string_view op, std::optional<double> width,
                               std::optional<double> height);
CommandResult dorvo_open_window(const frame::App& app, std::string_view url, std::optional<double> width,
                                std::optional<double> height, const std::optional<std::string>& label,
                                const std::optional<std::string>& title);
CommandResult dorvo_open_app_window(std::string_view url);
CommandResult dorvo_app_ready(const frame::Window& window);
// dorvo_gate_open and dorvo_gate_show are the same command.
CommandResult dorvo_gate_open(const frame::Window& window);

}  // namespace dorvo::shell
