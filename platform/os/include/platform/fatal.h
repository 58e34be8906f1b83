#pragma once
// Unrecoverable failures: one line on standard error, then the process ends
// at once with FATAL_EXIT_CODE (no clean-up, no core dump).

#include <string_view>

namespace dorvo::platform {

inline constexpr int FATAL_EXIT_CODE = 101;

[[noreturn]] void fatal(std::string_view message);

// Ends the process at once with `exit_code`, from any thread, after writing
// out what standard output and standard error hold: no exit handlers and no
// static destructors run, so threads still at work (abandoned tasks) never
// see the libraries they use torn down under them.
[[noreturn]] void end_process(int exit_code);

}  // namespace dorvo::platform
