// What start-up decides before the framework takes over: the start
// address, the window title and the web view's environment switches.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace dorvo::shell {

// "زنجیرهٔ سرما": the sixth character is U+0647 followed by the combining
// U+0654, not the precomposed U+06C0.
inline constexpr std::string_view TITLE_PERSIAN = "\u0632\u0646\u062C\u06CC\u0631\u0647\u0654 \u0633\u0631\u0645\u0627";
inline constexpr std::string_view TITLE_OTHER = "Cold Chain";
inline constexpr std::uint16_t PRIMARY_LANGUAGE_PERSIAN = 0x29;

inline constexpr std::string_view WEBKIT_DMABUF_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr std::string_view WEBKIT_COMPOSITING_SWITCH = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The title for a user interface language (only its primary language counts).
std::string app_title_for(platform::LanguageId language);
// The title for the user's interface language, asked afresh on every call.
std::string app_title();

// The first argument after the program's path when it is an https address
// on the host of `default_panel_url` (ports, paths and the rest are not
// compared), kept exactly as written; otherwise `default_panel_url`.
std::string choose_start_address(std::span<const std::string> args, std::string_view default_panel_url);

// Sets both switches to "1" where they are not present at all.
std::expected<void, std::string> set_webkit_switches();

}  // namespace dorvo::shell
