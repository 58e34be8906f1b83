// The shell's own commands on the headless backend, with the real
// configuration (grant table included) and the real dispatcher.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_loop.h"
#include "config/app_context.h"
#include "config/panel_url.h"
#include "dorvo/settings.h"
#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "shell/dispatch.h"
#include "shell/setup.h"
#include "shell/speech.h"
#include "signin/tasks.h"
#include "store/startup_handoff.h"

namespace dorvo::shell::testing {

using frame::headless::CallOutcome;
using frame::headless::HeadlessBackend;

class ShellApp : public test_support::AppLoop {
 public:
  // `setup` defaults to one main window on the built-in panel address,
  // `contexts` to the program's sign-in contexts. Before it, the app
  // manages them, a sign-out stamp and a speech availability of its own,
  // as main() does.
  explicit ShellApp(std::optional<frame::SetupHook> setup = std::nullopt,
                    std::shared_ptr<SigninContextFactory> contexts = nullptr)
      : ShellApp(std::make_shared<signin::LastSeenSignOut>(), setup ? std::move(*setup) : default_setup(),
                 std::move(contexts)) {}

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

  // The shell's configuration (grant table included) and dispatcher with `setup`.
  static frame::AppBuilder builder(frame::SetupHook setup) {
    frame::AppBuilder builder(config::build_app_context(config::AssetTable{}));
    builder.setup(std::move(setup)).invoke_handler(invoke_dispatch);
    return builder;
  }

  CallOutcome call(const std::string& label, const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return backend().invoke(label, cmd, std::move(args)).get();
  }

  // Opens a bare window (no init script) with `label` on `address`.
  frame::Window open(const std::string& label, const std::string& address) {
    frame::WindowOptions options;
    options.label = label;
    options.address = frame::WindowAddress::external(address);
    auto w = app().create_window(options);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    return *w;
  }

  signin::LastSeenSignOut& seen_sign_out() { return *seen_sign_out_; }

 private:
  ShellApp(std::shared_ptr<signin::LastSeenSignOut> seen, frame::SetupHook setup,
           std::shared_ptr<SigninContextFactory> contexts)
      : AppLoop(builder(with_app_values(seen, std::move(setup), std::move(contexts)))),
        seen_sign_out_(std::move(seen)) {}

  static frame::SetupHook with_app_values(std::shared_ptr<signin::LastSeenSignOut> seen, frame::SetupHook setup,
                                          std::shared_ptr<SigninContextFactory> contexts) {
    if (!contexts) contexts = std::make_shared<SigninContextFactory>(program_signin_contexts(signin_settings()));
    return [seen, contexts, setup = std::move(setup)](frame::App& app) -> frame::Result {
      app.manage(contexts);
      app.manage(seen);
      app.manage(std::make_shared<TtsAvailability>());
      return setup(app);
    };
  }

  std::shared_ptr<signin::LastSeenSignOut> seen_sign_out_;
};

inline std::string panel(std::string_view path_and_query = "/app/cold-chain") {
  return "https://" + std::string(settings::PANEL_HOST) + std::string(path_and_query);
}

}  // namespace dorvo::shell::testing
