#pragma once
// Threads whose stack size the caller chooses (std::thread takes the
// system's default).

#include <cstddef>
#include <expected>
#include <functional>

namespace dorvo::platform {

// Runs `body` on a new thread with a stack of `stack_bytes`, named `name`
// (at most 15 bytes), and waits for it to end. The error is the errno of a
// thread that could not be started; `body` has not run then.
std::expected<void, int> run_on_own_thread(std::size_t stack_bytes, const char* name,
                                           const std::function<void()>& body);

}  // namespace dorvo::platform
