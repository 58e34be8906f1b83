#include "x_display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstring>

#include <cstdlib>
#include <filesystem>

#include "wait.h"

namespace dorvo::e2e {

namespace {

// A number whose lock file is there is taken (or was, by a server that
// did not clean up); Xvfb's own lock decides for the others.
bool lock_file_present(int number) {
  std::error_code ignored;
  return std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock", ignored);
}

// Whether a server listens on display `number` in this network namespace:
// its abstract socket, which unlike the socket file /tmp/.X11-unix/XN
// cannot belong to a server of another namespace. Clients that connect
// before the server has finished starting wait for its answer.
bool listening(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] == 0: abstract
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
  ::close(fd);
  return connected;
}

struct Connection {
  explicit Connection(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
  ~Connection() { xcb_disconnect(c); }
  bool ok() const { return c && !xcb_connection_has_error(c); }
  xcb_screen_t* screen() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }
  xcb_connection_t* c;
};

}  // namespace

std::expected<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start(XvfbOptions options) {
  constexpr int span = LAST_TEST_DISPLAY - FIRST_TEST_DISPLAY + 1;
  // Runs started at the same moment begin their search at different places.
  const int offset = static_cast<int>(getpid() % span);
  std::string last_failure = "every display number is taken";
  for (int i = 0, tries = 0; i < span && tries < 32; ++i) {
    const int number = FIRST_TEST_DISPLAY + (offset + i) % span;
    if (lock_file_present(number)) continue;
    ++tries;
    // No -displayfd: with it Xvfb takes no lock file. -noreset: no reset
    // (and no new keymap) each time the last client leaves.
    auto server = ChildProcess::start({.argv = {"Xvfb", ":" + std::to_string(number), "-noreset", "-nolisten", "tcp",
                                                "-screen", "0", options.screen}});
    if (!server) return std::unexpected("Xvfb (package xvfb): " + server.error());
    auto gone = [&] { return (*server)->wait(std::chrono::milliseconds(0)).has_value(); };
    // Up, or gone because the number was taken after all.
    wait_until([&] { return gone() || listening(number); }, options.ready_wait);
    auto ready = [&] { return !gone() && listening(number); };
    if (ready()) {
      std::unique_ptr<XvfbDisplay> display(new XvfbDisplay());
      display->number_ = number;
      display->name_ = ":" + std::to_string(number);
      display->server_ = std::move(*server);
      return display;
    }
    if (!(*server)->wait(std::chrono::milliseconds(0))) {
      (*server)->terminate();
      return std::unexpected("Xvfb on :" + std::to_string(number) + " was not up within " +
                             std::to_string(options.ready_wait.count()) + " ms");
    }
    last_failure = "Xvfb could not take :" + std::to_string(number);
  }
  return std::unexpected(last_failure);
}

XvfbDisplay::~XvfbDisplay() {
  if (server_) server_->terminate();
}

std::optional<std::uint32_t> XvfbDisplay::pixel(int x, int y) const {
  Connection x11(name_);
  if (!x11.ok()) return std::nullopt;
  xcb_screen_t* screen = x11.screen();
  if (!screen || x < 0 || y < 0 || x >= screen->width_in_pixels || y >= screen->height_in_pixels) return std::nullopt;
  auto cookie = xcb_get_image(x11.c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x),
                              static_cast<int16_t>(y), 1, 1, ~0u);
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(x11.c, cookie, &error);
  std::free(error);
  if (!reply) return std::nullopt;
  std::optional<std::uint32_t> colour;
  const uint8_t* data = xcb_get_image_data(reply);
  // Depth 24 in 32 bits a pixel: B, G, R, unused, least significant first.
  if (reply->depth == 24 && xcb_get_image_data_length(reply) >= 4) {
    if (xcb_get_setup(x11.c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST)
      colour = data[0] | (data[1] << 8) | (data[2] << 16);
    else colour = data[3] | (data[2] << 8) | (data[1] << 16);
  }
  std::free(reply);
  return colour;
}

bool XvfbDisplay::window_manager_ready() const {
  Connection x11(name_);
  if (!x11.ok()) return false;
  static constexpr char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(x11.c, xcb_intern_atom(x11.c, 1, sizeof name - 1, name), nullptr);
  if (!atom) return false;
  bool ready = false;
  if (atom->atom != XCB_ATOM_NONE) {
    auto cookie = xcb_get_property(x11.c, 0, x11.screen()->root, atom->atom, XCB_ATOM_WINDOW, 0, 1);
    if (xcb_get_property_reply_t* property = xcb_get_property_reply(x11.c, cookie, nullptr)) {
      ready = xcb_get_property_value_length(property) == 4;
      std::free(property);
    }
  }
  std::free(atom);
  return ready;
}

}  // namespace dorvo::e2e
