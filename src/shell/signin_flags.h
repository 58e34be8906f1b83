// The two command-line flags that report or end the shared sign-in without
// opening a window.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/context.h"

namespace dorvo::shell {

inline constexpr std::string_view FLAG_SIGNIN_STATE = "--dorvo-signin-state";
inline constexpr std::string_view FLAG_SIGNOUT = "--dorvo-signout";

// When either flag stands anywhere in `args` (whole, exact), answers it with
// one line and gives the exit code; otherwise nothing happens and nullopt
// comes back. The state flag wins when both are given. The program's sign-in
// context, with `settings`.
std::optional<int> run_signin_flags(std::span<const std::string> args, const signin::SigninSettings& settings);

}  // namespace dorvo::shell
