// The shell's own commands on the headless backend, with the real
// configuration (grant table included) and the real dispatcher.
#pragma once

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/panel_url.h"
#include "dorvo/settings.h"
#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "main/dispatch.h"
#include "main/setup.h"
#include "main/speech.h"
#include "net/startup_handoff.h"
#include "signin/tasks.h"

namespace dorvo::shell::testing {

using frame::headless::CallOutcome;
using frame::headless::HeadlessBackend;

class ShellApp {
 public:
  // `setup` defaults to one main window on the built-in panel address,
  // `contexts` to the program's sign-in contexts. The app manages them, a
  // sign-out stamp and a speech availability of its own, as main() does.
  explicit ShellApp(std::optional<frame::SetupHook> setup = std::nullopt,
                    std::shared_ptr<SigninContextFactory> contexts = nullptr) {
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    frame::AppBuilder builder(config::build_app_context(config::AssetTable{}));
    builder.setup(setup ? std::move(*setup) : default_setup()).invoke_handler(invoke_dispatch);
    app_.emplace(std::move(builder).build(std::move(backend)));
    if (!contexts) contexts = std::make_shared<SigninContextFactory>(program_signin_contexts(signin_settings()));
    app_->manage(std::move(contexts));
    app_->manage(seen_sign_out_);
    app_->manage(std::make_shared<TtsAvailability>());
    loop_ = std::thread([this] { exit_code_ = app_->run().value(); });
    backend_->run_on_main([] {});
  }
  ~ShellApp() {
    app_->exit(0);
    loop_.join();
  }

  static frame::SetupHook default_setup() {
    return [](frame::App& app) -> frame::Result {
      frame::WindowOptions options;
      options.label = "main";
      options.address = frame::WindowAddress::external(std::string(config::default_panel_url()));
      auto w = app.create_window(options);
      if (!w) return std::unexpected(w.error());
      return {};
    };
  }

  CallOutcome call(const std::string& label, const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return backend_->invoke(label, cmd, std::move(args)).get();
  }

  // Opens a bare window (no init script) with `label` on `address`.
  frame::Window open(const std::string& label, const std::string& address) {
    frame::WindowOptions options;
    options.label = label;
    options.address = frame::WindowAddress::external(address);
    auto w = app_->create_window(options);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    return *w;
  }

  HeadlessBackend& backend() { return *backend_; }
  frame::App& app() { return *app_; }
  signin::LastSeenSignOut& seen_sign_out() { return *seen_sign_out_; }

 private:
  std::shared_ptr<signin::LastSeenSignOut> seen_sign_out_ = std::make_shared<signin::LastSeenSignOut>();
  HeadlessBackend* backend_ = nullptr;
  std::optional<frame::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
};

inline std::string panel(std::string_view path_and_query = "/app/cold-chain") {
  return "https://" + std::string(settings::PANEL_HOST) + std::string(path_and_query);
}

}  // namespace dorvo::shell::testing
