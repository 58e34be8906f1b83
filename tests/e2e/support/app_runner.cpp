/*
 * Runs a test's driver on a second thread beside the application's main loop, finds windows by
 * polling, and serves embedded files from a map in memory.
 */
#include "app_runner.h"

#include <cstdio>
#include <thread>

namespace dorvo::e2e {

int run_with_driver(frame::App& app, std::function<void()> driver) {
  std::thread thread([&app, driver = std::move(driver)] {
    driver();
    app.exit(0);
  });
  auto code = app.run();
  // The thread uses app by reference, so it must end before this returns, even when the loop did
  // not start.
  thread.join();
  if (!code) std::fprintf(stderr, "the main loop did not start: %s\n", code.error().c_str());
  return code.value_or(-1);
}

std::optional<frame::Window> wait_for_window(const frame::App& app, std::string_view label,
                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto window = app.get_window(label)) return window;
    // Checked after the lookup, so a timeout of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::vector<std::uint8_t>> MapAssets::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
}

std::vector<std::string> MapAssets::list() const {
  std::vector<std::string> out;
  for (const auto& [key, _] : files_) out.push_back(key);
  return out;
}

}  // namespace dorvo::e2e
