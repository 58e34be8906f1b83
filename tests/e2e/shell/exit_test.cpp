// How the real program ends: closing its last window through the window
// command ends it with code 0, every time, also while an asynchronous
// command is still at work; a start without a display fails with one line
// and exit code 101.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace {

using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;
using Stream = OutputLine::Stream;

constexpr auto EXIT_WAIT = 20s;
constexpr int CLOSE_RUNS = 20;

// The page closes its own window once it has loaded. It does not wait for
// the answer: the window it would reach is gone, and so may be the report
// of the load.
std::string closing_page(std::string_view before_close = {}) {
  return panel_page("main", "<script>addEventListener('load', function () { setTimeout(function () {" +
                                std::string(before_close) +
                                " window.__DORVO__.invoke('dorvo_window_ctl', {op: 'close'}); }, 0); });</script>");
}

class ShellExit : public testing::Test {
 protected:
  // A harness of its own, after the one before has gone (the panel server
  // takes port 443).
  bool start(HarnessOptions options) {
    shell_.reset();
    auto harness = ShellHarness::start(std::move(options));
    if (!harness) {
      ADD_FAILURE() << harness.error();
      return false;
    }
    shell_ = std::move(*harness);
    return true;
  }

  // Starts the program and waits for its end; its exit code.
  std::optional<int> run_program(LaunchOptions options = {}) {
    auto launched = shell_->launch(std::move(options));
    EXPECT_TRUE(launched) << launched.error();
    if (!launched) return std::nullopt;
    return shell_->program().wait(EXIT_WAIT);
  }

  std::unique_ptr<ShellHarness> shell_;
};

// Each run has a display of its own: Xvfb here now and then stops reading a
// client that connects right after another one ended (it does so with the
// program before this change as well), which is not what is tested.
TEST_F(ShellExit, ClosingTheLastWindowEndsTheProgramWithCodeZeroEveryTime) {
  for (int run = 1; run <= CLOSE_RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    HarnessOptions options;
    options.pages[std::string(PANEL_PATH)].body = closing_page();
    ASSERT_TRUE(start(std::move(options)));
    auto code = run_program();
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 0) << shell_->program().text(Stream::Err);
  }
}

TEST_F(ShellExit, ClosingTheLastWindowWhileASignInCommandIsAtWorkEndsWithCodeZero) {
  // The page starts a mint, whose ticket request the sign-in API holds up,
  // and closes its window at once. The delays put the mint's end before,
  // around and long after the end of the loop; the program never waits for
  // it. A display of its own for each run, as above.
  const std::chrono::milliseconds delays[] = {0ms, 10ms, 20ms, 50ms, 100ms, 200ms, 400ms, 30s};
  for (auto delay : delays) {
    SCOPED_TRACE("ticket answered after " + std::to_string(delay.count()) + " ms");
    HarnessOptions options;
    options.signin_api = true;
    options.pages[std::string(PANEL_PATH)].body =
        closing_page("window.__DORVO__.invoke('dorvo_signin_mint', {access: 'page-access-token'});");
    ASSERT_TRUE(start(std::move(options)));
    // A failed ticket: the mint writes no shared record, and every start
    // is a start without one.
    shell_->signin_api().reply("/api/sso/ticket", {.status = 500, .body = "{}", .head_delay = delay});
    auto code = run_program({.shared_signin = true});
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 0) << shell_->program().text(Stream::Err);
  }
}

TEST_F(ShellExit, WithoutADisplayTheStartFailsWithOneLineAndCode101) {
  ASSERT_TRUE(start({}));
  struct Case {
    std::string_view what;
    LaunchOptions launch;
  };
  // C.UTF-8: a locale the C library has, so that the toolkit has nothing to
  // say about it.
  const Case cases[] = {
      {"no display variables", {.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"}, .lang = "C.UTF-8"}},
      {"a display nobody serves", {.env = {{"DISPLAY", ":999"}}, .unset_env = {"WAYLAND_DISPLAY"}, .lang = "C.UTF-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto code = run_program(c.launch);
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 101);
    EXPECT_EQ(shell_->program().text(Stream::Err),
              "error while running dorvo desktop shell: cannot open a display for the application's windows\n");
    EXPECT_EQ(shell_->program().text(Stream::Out), "");
  }
}

}  // namespace
