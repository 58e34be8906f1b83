// The GTK 3 / WebKitGTK 4.1 backend: real windows with one WebKit web view
// each, the GLib main loop, and the page transport (a message handler with
// reply, kept in a script world of its own).
#pragma once

#include <memory>
#include <string>

#include "framework/backend.h"
#include "framework/context.h"

namespace dorvo::frame::gtk {

struct BackendOptions {
  // The icon of windows whose NativeWindowSpec carries none. Copied. The
  // core now hands the app's icon with every window, which makes this a
  // fallback only.
  WindowIcon default_icon;
  // The program name GTK gives every window: both parts of the X11 window
  // class (WM_CLASS) and the Wayland application id, by which the desktop
  // finds the program's desktop entry. Empty: GTK's own default.
  std::string application_id;
  // A PEM certificate file trusted for "localhost" and "127.0.0.1" besides
  // the system's (the tests' loopback servers use one); one that cannot be
  // loaded ends the process when the loop starts. Empty: none.
  std::string trusted_certificate;
};

// GTK starts inside run(), on the thread that calls it; a display that
// cannot be opened there makes run() give an error. Every GTK and WebKit
// object is made and released on that thread: run() releases them before
// it returns, and a reply sink dropped on another thread hands its objects
// back to the main context.
std::unique_ptr<Backend> make_backend(const BackendOptions& options = {});

}  // namespace dorvo::frame::gtk
