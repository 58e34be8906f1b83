// The tests' own displays: a number no other server on the machine can
// take, and reads that answer instead of ending the test process.
#include "support/x_display.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "support/child_process.h"
#include "support/wait.h"

namespace {

using namespace dorvo::e2e;

// Whether this machine lets us make a network namespace (root, or user
// namespaces).
bool can_unshare_network() { return std::system("unshare -n true >/dev/null 2>&1") == 0; }

// A server in another network namespace does not see this one's abstract
// socket; only the lock file can keep it off the number. Without it both
// run, and the keymap they both compile into /var/lib/xkb/server-N.xkm at
// start and at each reset kills one of them now and then.
TEST(XvfbDisplay, AServerInAnotherNetworkNamespaceCannotTakeItsNumber) {
  if (!can_unshare_network()) GTEST_SKIP() << "no network namespace can be made here";
  auto display = XvfbDisplay::start();
  ASSERT_TRUE(display) << display.error();
  auto other = ChildProcess::start({.argv = {"unshare", "-n", "--", "Xvfb", (*display)->name(), "-nolisten", "tcp",
                                             "-screen", "0", "64x64x24"}});
  ASSERT_TRUE(other) << other.error();
  auto code = (*other)->wait(std::chrono::seconds(15));
  ASSERT_TRUE(code) << "a second server runs on " << (*display)->name();
  EXPECT_NE(*code, 0);
  EXPECT_EQ((*display)->pixel(0, 0), 0u) << "the display is not readable after the other server's attempt";
}

// Xlib's default error handlers call exit(): a read off the screen, or of a
// server that has gone, must be an answer instead.
TEST(XvfbDisplay, ReadsOutsideTheScreenOrOfAGoneServerAreNoAnswer) {
  auto display = XvfbDisplay::start({.screen = "320x240x24"});
  ASSERT_TRUE(display) << display.error();
  EXPECT_EQ((*display)->pixel(10, 10), 0u);  // the root window of Xvfb is black
  EXPECT_EQ((*display)->pixel(320, 10), std::nullopt);
  EXPECT_EQ((*display)->pixel(-1, 0), std::nullopt);
  EXPECT_FALSE((*display)->window_manager_ready());
  ::kill((*display)->server_pid(), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !(*display)->pixel(10, 10); }, std::chrono::seconds(10)));
  EXPECT_FALSE((*display)->window_manager_ready());
}

}  // namespace
