#pragma once
// Bytes from the system's random source, fit for secrets.

#include <cstddef>
#include <expected>
#include <span>

namespace dorvo::platform {

// Fills all of `bytes`, waiting for the source to be ready; the error is
// the errno of the failure.
std::expected<void, int> random_bytes(std::span<std::byte> bytes);

}  // namespace dorvo::platform
