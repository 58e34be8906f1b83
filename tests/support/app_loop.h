// An app on the headless backend, its main loop on a thread of its own, so
// that the test's thread is "another thread" to it. The fixtures of the
// framework's and the shell's tests are built on it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "framework/app.h"
#include "framework/headless/headless_backend.h"

namespace dorvo::test_support {

class AppLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Builds the app on a new headless backend and starts its loop; returns
  // once setup has run.
  explicit AppLoop(frame::AppBuilder builder) {
    auto backend = std::make_unique<frame::headless::HeadlessBackend>();
    backend_ = backend.get();
    app_.emplace(builder.build(std::move(backend)));
    exit_code_ = exit_promise_.get_future().share();
    loop_ = std::thread([this] {
      int code = app_->run().value();
      ended_at_ = Clock::now();  // before the future is ready, read after it
      exit_promise_.set_value(code);
    });
    backend_->run_on_main([] {});  // setup has run
  }
  ~AppLoop() {
    app_->exit(0);
    loop_.join();
  }
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  frame::App& app() { return *app_; }
  frame::headless::HeadlessBackend& backend() { return *backend_; }
  // Ready with run()'s exit code once the loop has ended.
  const std::shared_future<int>& exit_code() const { return exit_code_; }
  // When the loop ended; only once exit_code() is ready.
  Clock::time_point ended_at() const { return ended_at_; }
  bool running() const { return exit_code_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

 private:
  frame::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<frame::App> app_;
  std::promise<int> exit_promise_;
  std::shared_future<int> exit_code_;
  Clock::time_point ended_at_{};
  std::thread loop_;
};

}  // namespace dorvo::test_support
