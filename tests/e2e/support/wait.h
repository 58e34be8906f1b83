// Bounded waiting for the end-to-end tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dorvo::e2e {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds DEFAULT_WAIT = 20s;

// Polls `done` every 10 ms until it holds (true) or `timeout` passes (false).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = DEFAULT_WAIT) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace dorvo::e2e
