// The process's invoke key: 128 random bits that every page call carries.
#pragma once

#include <string>
#include <string_view>

namespace dorvo::frame::detail {

// 32 lower-case hex digits from the kernel's CSPRNG; ends the process when
// no randomness can be had.
std::string make_invoke_key();

// Compares without an early exit, so that timing tells nothing of the key.
bool key_equals(std::string_view a, std::string_view b);

}  // namespace dorvo::frame::detail
