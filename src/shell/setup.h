// The call-once setup step: update slot, shared sign-in hand-off, boot
// language, the main window with its init script, the offline page hook
// and the sign-out watch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "framework/app.h"
#include "framework/context.h"

namespace dorvo::shell {

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr frame::LogicalSize MAIN_INNER_SIZE{1280, 800};
inline constexpr frame::LogicalSize MAIN_MIN_SIZE{480, 360};
inline constexpr std::string_view INSTALLER_LANGUAGE_VALUE = "Installer Language";

// The publisher folders tried for the installer's language choice: the
// configured publisher, then the identifier's second dot-separated segment.
std::vector<std::string> publisher_candidates(const frame::Config& config);
// "HKCU\Software\<publisher>\<product>".
std::string installer_language_key(std::string_view publisher, std::string_view product);
// The boot language from one `reg query` output: "fa", "en", "ar", "" for
// another language, nullopt when the output holds no decimal number (the
// next candidate is then tried).
std::optional<std::string> boot_language_from_reg_output(std::string_view output);
// Asks `reg` for each candidate in turn; never fails.
std::string read_installer_language(const frame::Config& config);

// The sign-in library's settings from the build's: the API base, the vault
// service and, in a test build, the loopback servers' certificate.
signin::SigninSettings signin_settings();
// The GTK backend trusts the same certificate (test builds only).
std::string trusted_test_certificate();

// The setup reaches the application's sign-in (SigninContextFactory,
// signin::LastSeenSignOut) through the app's managed values; a setup
// without them fails.
frame::SetupHook make_setup_hook(std::string title, std::string start_address);

}  // namespace dorvo::shell
