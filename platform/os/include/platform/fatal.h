#pragma once
// Unrecoverable failures: one line on standard error, then abort.

#include <string_view>

namespace dorvo::platform {

[[noreturn]] void fatal(std::string_view message);

}  // namespace dorvo::platform
