#pragma once
// The init script of the panel windows: the page globals that carry the
// window's panel address (and, in the main window, the boot language),
// followed by the bridge script that the build embeds from scripts/bridge.js.

#include <string>
#include <string_view>

namespace dorvo::shell {

// The bridge script, as built into the program.
std::string_view bridge_script();

// A double-quoted JavaScript string literal whose value is `text`.
// Quotes, backslashes, control and unprintable characters, U+2028/U+2029
// and every Grapheme_Extend character are escaped, and so is "<", so that
// the literal cannot end early even inside an HTML <script> element.
// Web addresses and language codes come out as themselves between quotes.
// Ill-formed UTF-8 is taken as U+FFFD, as the web's UTF-8 decoder does.
std::string quote_js_string(std::string_view text);

// "window.__DV_PANEL_URL=<quoted panel_url>;\nwindow.__DV_BOOT_LANG=<quoted boot_lang>;\n"
// followed by the bridge script.
std::string main_init_script(std::string_view panel_url, std::string_view boot_lang);

// "window.__DV_PANEL_URL=<quoted panel_url>;\n" followed by the bridge script.
std::string child_init_script(std::string_view panel_url);

}  // namespace dorvo::shell
