// Driving a framework application with real windows in a test: the main
// loop runs on the test's thread while a driver function runs beside it and
// works through the thread-safe handles (Window, App).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "framework/app.h"
#include "framework/context.h"
#include "wait.h"

namespace dorvo::e2e {

// Runs app.run() on this thread and `driver` on a thread of its own; the
// loop ends (exit code 0) when the driver returns. Gives run()'s exit code
// (-1 when the loop could not start).
// The driver must bound its own waits: a test that hangs here is stopped by
// CTest's time-out.
int run_with_driver(frame::App& app, std::function<void()> driver);

// The window labelled `label` once it exists (the setup hook runs after the
// driver has started), or nullopt after `timeout`.
std::optional<frame::Window> wait_for_window(const frame::App& app, std::string_view label,
                                             std::chrono::milliseconds timeout = DEFAULT_WAIT);

// The app's embedded files for a test, by path ("/index.html").
class MapAssets final : public frame::AssetSource {
 public:
  explicit MapAssets(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<std::string> list() const override;
  CspHashes csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

}  // namespace dorvo::e2e
