// The main window's own offline page: when a navigation fails, the web
// view's built-in error page is replaced by ours, which retries the start
// address every ten seconds.
#pragma once

#include <string>

#include "framework/window.h"

namespace dorvo::shell {

// Turns the web view's built-in error page off and registers
// show_offline_page for every completed navigation of the window, for the
// life of its web view. Failures are ignored.
void install_offline_hook(const frame::Window& window, std::string title, std::string retry_address);

// On a failed navigation other than a cancelled one, shows the offline page
// with the navigation's error status.
void show_offline_page(const frame::Window& window, const std::string& title, const std::string& retry_address,
                       const frame::NavigationResult& result);

// The address the offline page is shown under. It is not a web address, so
// the page is neither the own page nor any page a grant names.
inline constexpr std::string_view OFFLINE_PAGE_ADDRESS = "about:blank";

}  // namespace dorvo::shell
