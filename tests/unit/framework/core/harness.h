// The framework's tests: an app on the headless backend, its main loop on a
// thread of its own, and grant tables to give it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_loop.h"
#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "framework/invoke.h"
#include "platform/urlpattern.h"

namespace dorvo::frame::test {

using headless::CallOutcome;
using headless::HeadlessBackend;

// A limit and not a delay: `wait_for` returns as soon as the answer is there, so a high value
// costs time only in a test that fails.
inline constexpr auto ANSWER_WAIT = std::chrono::seconds(10);
// Grants are bound to this origin and PANEL_PAGE is loaded from it. Change one without the other
// and the default window's calls are refused.
inline constexpr std::string_view REMOTE_ORIGIN = "https://panel.example.com";
inline constexpr std::string_view PANEL_PAGE = "https://panel.example.com/app/cold-chain?standalone=1";

// Dereferences the compile result unchecked, so `text` must be a valid glob.
inline urlpattern::LabelGlob glob(std::string_view text) { return *urlpattern::LabelGlob::compile(text); }

// Holds for the app's own pages, so there is no pattern to set; the window labels still have to
// match.
inline CommandGrant local_grant(std::vector<std::string_view> windows) {
  CommandGrant grant;
  grant.origin.kind = PageOrigin::Kind::Local;
  for (auto w : windows) grant.windows.push_back(glob(w));
  return grant;
}

// `pattern` must compile, as the result is dereferenced unchecked. The compiled pattern is shared
// and const, so copies of the grant use one object.
inline CommandGrant remote_grant(std::string_view pattern, std::vector<std::string_view> windows) {
  CommandGrant grant;
  grant.origin.kind = PageOrigin::Kind::Remote;
  grant.origin.pattern_text = std::string(pattern);
  grant.origin.pattern = std::make_shared<const urlpattern::UrlPattern>(*urlpattern::compile_origin_pattern(pattern));
  for (auto w : windows) grant.windows.push_back(glob(w));
  return grant;
}

// Every key gets a local grant and a remote grant on REMOTE_ORIGIN, for the
// windows "main" and "dorvo-battle-*".
inline GrantTable grant_table(const std::vector<std::string>& keys, bool checks_app_commands = true) {
  // `denied` stays empty; tests that need a refusal add to it. With `checks_app_commands` false,
  // app commands skip the table but plugin commands do not.
  GrantTable table;
  table.checks_app_commands = checks_app_commands;
  for (const auto& key : keys)
    table.allowed[key] = {local_grant({"main", "dorvo-battle-*"}),
                          remote_grant(REMOTE_ORIGIN, {"main", "dorvo-battle-*"})};
  return table;
}

struct TestAppOptions {
  GrantTable grants;
  CommandHandler handler;
  // Runs in setup after the windows are created.
  std::function<void(App&)> setup;
  // Built by a lambda called on the spot, so every options object starts with a "main" window. Use
  // `push_back` to add a window; assigning a new list drops "main".
  std::vector<WindowOptions> windows = {[] {
    WindowOptions o;
    o.label = "main";
    o.address = WindowAddress::external(std::string(PANEL_PAGE));
    o.title = "Main";
    return o;
  }()};
  Config config;
  std::vector<std::string> page_scripts;
  WindowIcon icon;
};

// The app the framework's tests call into: options made into an app on the
// shared loop fixture (tests/support/app_loop.h).
class TestApp : public test_support::AppLoop {
 public:
  explicit TestApp(TestAppOptions options = {}) : AppLoop(builder(std::move(options))) {}

  // A call from `label`, answered within ANSWER_WAIT.
  CallOutcome call(std::string label, std::string cmd, nlohmann::json args = nlohmann::json::object()) {
    // Works on the calling thread and blocks it, so it must not be used on the app's own loop,
    // which has to produce the answer.
    auto future = backend().invoke(std::move(label), std::move(cmd), std::move(args));
    // On a timeout the test is marked as failed and an empty outcome is returned, because `get`
    // would go on waiting without a limit.
    if (future.wait_for(ANSWER_WAIT) != std::future_status::ready) {
      ADD_FAILURE() << "no answer in time";
      return {};
    }
    return future.get();
  }

 private:
  static AppBuilder builder(TestAppOptions options) {
    AppContext context;
    context.config = options.config;
    context.authority.grants = std::move(options.grants);
    context.page_scripts = std::move(options.page_scripts);
    context.default_icon = options.icon;
    context.package.name = "Test-app";
    // Taken out of `options` first, so the setup lambda can keep its own copies; it runs after
    // this function has returned.
    auto windows = std::move(options.windows);
    auto extra = std::move(options.setup);
    AppBuilder builder(std::move(context));
    // Windows are created in list order, and the first failure ends setup with its error. `extra`
    // runs last and can therefore look the windows up.
    builder
        .setup([windows, extra](App& app) -> std::expected<void, std::string> {
          for (const auto& o : windows)
            if (auto w = app.create_window(o); !w) return std::unexpected(w.error());
          if (extra) extra(app);
          return {};
        })
        .invoke_handler(std::move(options.handler));
    return builder;
  }
};

// JSON equality compares numbers by value, so 1, 1u and 1.0 are all equal here. A test that cares
// about the kind of number needs another comparison.
inline bool resolved_with(const CallOutcome& o, const nlohmann::json& value) {
  return o.kind == CallOutcome::Kind::Resolved && o.value == value;
}

// The text must match in full. On a mismatch the result says what came instead, a value, another
// rejection or no answer, which a plain bool could not show.
inline ::testing::AssertionResult rejected_with(const CallOutcome& o, std::string_view text) {
  if (o.kind == CallOutcome::Kind::Rejected && o.error == text) return ::testing::AssertionSuccess();
  auto r = ::testing::AssertionFailure();
  switch (o.kind) {
    case CallOutcome::Kind::Resolved: return r << "resolved with " << o.value.dump();
    case CallOutcome::Kind::Rejected: return r << "rejected with \"" << o.error << "\"";
    case CallOutcome::Kind::NoAnswer: return r << "no answer";
  }
  return r;
}

}  // namespace dorvo::frame::test
