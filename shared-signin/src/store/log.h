// Diagnostics of the shared sign-in: single lines on standard error.
#pragma once

#include <string_view>

namespace dorvo::signin {

inline constexpr char SIGNIN_LOG_PREFIX[] = "[dorvo-signin] ";

// Writes "[dorvo-signin] " + message + "\n" to standard error in one write,
// so that lines of several threads or processes never interleave. Messages
// are fixed texts and reason words: never a token or a ticket.
void signin_log(std::string_view message);

}  // namespace dorvo::signin
