// An X display of its own for one test: an Xvfb server on a display number
// that no other server on this machine holds, ready before start() returns.
//
//   auto display = XvfbDisplay::start();
//   ASSERT_TRUE(display) << display.error();
//   child_env.emplace_back("DISPLAY", (*display)->name());
//
// A display number is a machine-wide name even where network namespaces
// keep the servers' listening sockets apart: the socket file
// /tmp/.X11-unix/XN and the keymap a server compiles at start and at every
// reset (/var/lib/xkb/server-N.xkm) are shared by all of them, and two
// servers with one number race on that file until one of them dies. Xvfb's
// -displayfd takes the lowest number free in its own namespace and no lock
// file, so the number is claimed here with the server's own lock file
// (/tmp/.XN-lock, which Xvfb takes atomically) in a range above the numbers
// that such servers and xvfb-run take, and the server is up once it listens
// on its abstract socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"

namespace dorvo::e2e {

// The display numbers the tests' servers take.
inline constexpr int FIRST_TEST_DISPLAY = 200;
inline constexpr int LAST_TEST_DISPLAY = 999;

struct XvfbOptions {
  std::string screen = "1280x1024x24";
  std::chrono::milliseconds ready_wait = std::chrono::seconds(20);
};

class XvfbDisplay {
 public:
  static std::expected<std::unique_ptr<XvfbDisplay>, std::string> start(XvfbOptions options = {});
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();  // the server is ended

  const std::string& name() const { return name_; }  // ":N", for DISPLAY
  int number() const { return number_; }
  pid_t server_pid() const { return server_->pid(); }

  // The colour (0xRRGGBB) of one pixel of the root window; nullopt when the
  // display cannot be read. Through xcb, whose errors are answers: Xlib's
  // default handlers end the whole test process with exit().
  std::optional<std::uint32_t> pixel(int x, int y) const;
  // Whether a window manager that speaks EWMH has taken the root window.
  bool window_manager_ready() const;

 private:
  XvfbDisplay() = default;

  std::string name_;
  int number_ = -1;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace dorvo::e2e
