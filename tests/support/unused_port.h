// A loopback TCP port that nothing listens on, for "connection refused"
// cases (WebKit refuses the well-known "bad" ports without any failure
// report, so a fixed low port will not do). The port was free a moment
// ago; nothing keeps another process from taking it afterwards.
#pragma once

#include <cstdint>

namespace dorvo::test_support {

// Throws std::runtime_error when no port can be had.
std::uint16_t unused_port();

}  // namespace dorvo::test_support
