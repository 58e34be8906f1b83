// Follows a sign-out everywhere made by any of the maker's applications:
// a newer stamp in the shared sign-in folder clears the main window's
// browsing data and sends it back to its start address.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "framework/window.h"
#include "framework/window_types.h"
#include "store/startup_handoff.h"

namespace dorvo::shell {

inline constexpr std::chrono::milliseconds WATCH_INTERVAL{1500};
inline constexpr std::string_view SIGNED_OUT_ELSEWHERE_LOG =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// One check; true to keep watching. A stamp newer than `seen` is taken as
// seen. Without one it is a liveness test: the window's current address
// must still be readable and parse, or the window must still be waiting for
// its first page.
bool check_remote_sign_out(const frame::Window& window, std::string_view start_address, signin::LastSeenSignOut& seen);

// The watcher thread's body: a check every 1.5 s until one gives false.
void watch_remote_sign_out(frame::Window window, std::string start_address,
                           std::shared_ptr<signin::LastSeenSignOut> seen);

// The main window's event listener: checks once when the window gains the
// focus; every other event does nothing.
void recheck_sign_out_on_focus(const frame::Window& window, const std::string& start_address,
                               signin::LastSeenSignOut& seen, const frame::WindowEvent& event);

}  // namespace dorvo::shell
