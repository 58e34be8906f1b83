/*
 * Drives the failed-navigation page and the sign-out check against a backend that records window
 * operations instead of performing them. The page tests install the hook while the application is
 * set up, report navigation results by hand, give the main loop a turn and then read the recorded
 * load_html calls. The sign-out tests write a number into a stamp file and run the check directly
 * or through a window event. The last seen stamp is held by the ShellApp, so it carries over from
 * one check to the next within a test.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/offline_hook.h"
#include "shell/offline_page.h"
#include "shell_fixture.h"
#include "signin/watcher.h"
#include "store/startup_handoff.h"

namespace dorvo::shell::testing {
namespace {

namespace fs = std::filesystem;
using frame::NavigationResult;
using frame::WebErrorStatus;

// Builds the setup callback that a ShellApp runs. The start address is captured by value because
// the callback outlives this call. A window that cannot be created ends the setup with its own
// error, before the hook is touched.
frame::SetupHook with_offline_hook(std::string start) {
  return [start](frame::App& app) -> frame::Result {
    frame::WindowOptions options;
    options.label = "main";
    options.address = frame::WindowAddress::external(start);
    auto w = app.create_window(options);
    if (!w) return std::unexpected(w.error());
    // The title mixes characters that must be escaped in HTML with a single quote, which the page
    // is expected to carry unchanged.
    install_offline_hook(*w, "Cold & <Chain> \"x\" 'y'", start);
    return {};
  };
}

TEST(OfflinePage, FailedNavigationShowsItWithTheStatus) {
  std::string start = panel("/app/cold-chain?standalone=1&sv=1.0.0.2");
  ShellApp shell(with_offline_hook(start));
  shell.backend().complete_navigation("main", NavigationResult{false, WebErrorStatus::CannotConnect});
  // The empty task gives work queued on the main loop its turn before the recorded operations are
  // read.
  shell.backend().run_on_main([] {});
  auto loads = shell.backend().operations("load_html");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].args.at(0), OFFLINE_PAGE_ADDRESS);
  const std::string& html = loads[0].args.at(1);
  // CannotConnect reaches the page as the number 12; comparing the whole text also pins the title
  // and the retry address.
  EXPECT_EQ(html, offline_page_html("Cold & <Chain> \"x\" 'y'", start, 12));
  EXPECT_NE(html.find("error 12"), std::string::npos);
  EXPECT_NE(html.find("Cold &amp; &lt;Chain&gt; &quot;x&quot; 'y'"), std::string::npos);
}

TEST(OfflinePage, SuccessAndCancellationLeaveTheWindowAlone) {
  ShellApp shell(with_offline_hook(panel()));
  shell.backend().complete_navigation("main", NavigationResult{true, WebErrorStatus::Unknown});
  // A cancelled navigation is reported as unsuccessful too, so the hook has to look at the status
  // and not at the success flag alone.
  shell.backend().complete_navigation("main", NavigationResult{false, WebErrorStatus::OperationCanceled});
  shell.backend().run_on_main([] {});
  EXPECT_TRUE(shell.backend().operations("load_html").empty());
  // Status 0 is a failure like any other.
  shell.backend().complete_navigation("main", NavigationResult{false, WebErrorStatus::Unknown});
  shell.backend().run_on_main([] {});
  auto loads = shell.backend().operations("load_html");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_NE(loads[0].args.at(1).find("error 0"), std::string::npos);
}

TEST(OfflinePage, EveryFailureBuildsTheSamePageAfresh) {
  std::string start = panel();
  ShellApp shell(with_offline_hook(start));
  for (auto status : {WebErrorStatus::HostNameNotResolved, WebErrorStatus::Timeout}) {
    shell.backend().complete_navigation("main", NavigationResult{false, status});
  }
  shell.backend().run_on_main([] {});
  auto loads = shell.backend().operations("load_html");
  ASSERT_EQ(loads.size(), 2u);
  // The second load belongs to Timeout, number 7. Comparing the full page shows that nothing of
  // the first failure is left in it.
  EXPECT_EQ(loads[1].args.at(1), offline_page_html("Cold & <Chain> \"x\" 'y'", start, 7));
}

// A private sign-in folder for the watcher.
class WatchFolder {
 public:
  // The process id keeps parallel test runs apart and the counter keeps folders of one run apart.
  // Setting the permissions replaces the old ones, so group and others lose access. The variable
  // must be set before a check runs, since it names the folder.
  WatchFolder() {
    dir_ = fs::temp_directory_path() / ("dorvo-watch-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    setenv("DORVO_SIGNIN_DIR", dir_.c_str(), 1);
  }
  ~WatchFolder() {
    unsetenv("DORVO_SIGNIN_DIR");
    fs::remove_all(dir_);
  }
  // The temporary stream truncates the old stamp and closes at the end of the statement, so a
  // check called next reads the complete new number.
  void stamp(std::int64_t value) { std::ofstream(dir_ / "signed-out-at") << value; }

 private:
  static inline int n_ = 0;
  fs::path dir_;
};

TEST(SignOutWatch, NewerStampClearsAndReturnsToTheStartAddress) {
  WatchFolder folder;
  std::string start = "https://" + std::string(settings::PANEL_HOST) + ":8443/app/other?x=1";
  ShellApp shell;
  frame::Window main = *shell.app().get_window("main");
  // The window stands on a sign-in address, not on the panel, so the return address has to come
  // from `start` and not from the current page.
  shell.backend().set_url("main", std::string(settings::SIGNIN_API_BASE) + "/api/sso/session?ticket=t&next=%2F");
  shell.seen_sign_out().at.store(100);
  // 200 is greater than the stored 100, which makes the stamp a new sign-out; the check then
  // stores 200 as seen.
  folder.stamp(200);
  shell.backend().clear_operations();
  EXPECT_TRUE(check_remote_sign_out(main, start, shell.seen_sign_out()));
  EXPECT_EQ(shell.seen_sign_out().at.load(), 200);
  auto ops = shell.backend().operations();
  std::vector<std::string> names;
  // Reading the current address is how the check tests that the window lives, so it is left out
  // here. What remains must be in order: data is cleared before the start address loads, or that
  // page could still open with the old session.
  for (const auto& op : ops)
    if (op.name != "current_url") names.push_back(op.name);
  EXPECT_EQ(names, (std::vector<std::string>{"clear_browsing_data", "navigate"}));
  EXPECT_EQ(shell.backend().operations("navigate").at(0).args.at(0), start);

  // The same stamp again: nothing but the liveness test.
  shell.backend().clear_operations();
  EXPECT_TRUE(check_remote_sign_out(main, start, shell.seen_sign_out()));
  EXPECT_TRUE(shell.backend().operations("clear_browsing_data").empty());
  EXPECT_TRUE(shell.backend().operations("navigate").empty());
}

TEST(SignOutWatch, OlderOrMissingStampsAreNotSignOuts) {
  WatchFolder folder;
  ShellApp shell;
  frame::Window main = *shell.app().get_window("main");
  shell.seen_sign_out().at.store(500);
  // Equal, older and negative values against a stored 500: none is greater, so nothing is cleared,
  // 500 stays, and the true result keeps the watch going.
  for (std::int64_t stamp : {500, 499, -3}) {
    folder.stamp(stamp);
    EXPECT_TRUE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
  }
  EXPECT_TRUE(shell.backend().operations("clear_browsing_data").empty());
  EXPECT_EQ(shell.seen_sign_out().at.load(), 500);
}

TEST(SignOutWatch, AClosedWindowEndsTheWatch) {
  WatchFolder folder;
  ShellApp shell;
  frame::Window main = *shell.app().get_window("main");
  ASSERT_TRUE(main.close().has_value());
  EXPECT_FALSE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
  folder.stamp(10);
  // The result is false without a stamp and with one: a closed window ends the watch whatever the
  // folder holds.
  EXPECT_FALSE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
}

// Before the first page is committed the window is alive all the same; the
// watch ends for a window that is gone or an address that does not parse.
TEST(SignOutWatch, NoPageYetKeepsTheWatchAndABadAddressEndsIt) {
  WatchFolder folder;
  ShellApp shell;
  frame::Window main = *shell.app().get_window("main");
  // The error text decides: this one means that the window is alive without a page, while the
  // other failure below ends the watch.
  shell.backend().fail("current_url", std::string(frame::NO_PAGE_YET_TEXT));
  EXPECT_TRUE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
  shell.backend().clear_failures();
  shell.backend().fail("current_url", "the event loop is not running");
  EXPECT_FALSE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
  shell.backend().clear_failures();
  shell.backend().set_url("main", "no address at all");
  EXPECT_FALSE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
  shell.backend().set_url("main", panel("/app/cold-chain"));
  EXPECT_TRUE(check_remote_sign_out(main, panel(), shell.seen_sign_out()));
}

TEST(SignOutWatch, OnlyGainingTheFocusRunsACheck) {
  WatchFolder folder;
  ShellApp shell;
  frame::Window main = *shell.app().get_window("main");
  std::string start = panel("/app/cold-chain?from=focus");
  signin::LastSeenSignOut& seen = shell.seen_sign_out();
  // The handler holds the window and address as copies but the seen stamp by reference, so the
  // ShellApp must live as long as events can arrive.
  ASSERT_TRUE(main.on_event([main, start, &seen](const frame::WindowEvent& e) {
                    recheck_sign_out_on_focus(main, start, seen, e);
                  })
                  .has_value());
  // The stamp is pending before the first event, so a check started by the wrong event would show
  // up as a clearing.
  folder.stamp(42);
  using K = frame::WindowEvent::Kind;
  for (auto event :
       {frame::WindowEvent{K::Focused, false}, frame::WindowEvent{K::Resized}, frame::WindowEvent{K::Moved}}) {
    shell.backend().fire_window_event("main", event);
  }
  shell.backend().run_on_main([] {});
  EXPECT_TRUE(shell.backend().operations("clear_browsing_data").empty());

  shell.backend().fire_window_event("main", frame::WindowEvent{K::Focused, true});
  // The navigation follows once the clearing has ended on the main loop.
  for (int i = 0; i < 100 && shell.backend().operations("navigate").empty(); ++i) {
    shell.backend().run_on_main([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(shell.backend().operations("clear_browsing_data").size(), 1u);
  ASSERT_EQ(shell.backend().operations("navigate").size(), 1u);
  EXPECT_EQ(shell.backend().operations("navigate")[0].args.at(0), start);
  EXPECT_EQ(shell.seen_sign_out().at.load(), 42);
}

}  // namespace
}  // namespace dorvo::shell::testing
