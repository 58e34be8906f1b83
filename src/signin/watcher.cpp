#include "signin/watcher.h"

#include <thread>

#include "platform/url.h"
#include "store/log.h"
#include "store/signin_folder.h"
#include "store/startup_handoff.h"

namespace dorvo::shell {
namespace {

enum class Caller { MainLoop, OtherThread };

// The liveness test. A web view that has not committed its first page yet
// (a slow first reply) is alive: only a window that is gone, a loop that
// has ended or an address that does not parse end the watch.
bool still_alive(const frame::Window& window) {
  auto current = window.current_url();
  if (!current) return current.error() == frame::NO_PAGE_YET_TEXT;
  return url::parse(*current).has_value();
}

bool check(const frame::Window& window, std::string_view start_address, signin::LastSeenSignOut& seen, Caller caller) {
  std::int64_t stamp = signin::read_signed_out_at(signin::shared_signin_dir());
  if (stamp <= seen.at.load()) return still_alive(window);

  seen.at.exchange(stamp);
  signin::signin_log(SIGNED_OUT_ELSEWHERE_LOG);
  auto start = url::parse(start_address);
  if (caller == Caller::OtherThread) {
    // From another thread the clearing is waited for, so the navigation
    // that follows carries no old cookie.
    (void)window.clear_all_browsing_data();
    if (!start) return still_alive(window);
    return window.navigate(start->href()).has_value();
  }
  // On the main loop the clearing cannot be waited for: navigate once it
  // has ended instead.
  if (!start) {
    (void)window.clear_all_browsing_data();
    return still_alive(window);
  }
  std::string target = start->href();
  auto started = window.clear_all_browsing_data([window, target](frame::Result) { (void)window.navigate(target); });
  if (!started) return window.navigate(target).has_value();
  return true;
}

}  // namespace

bool check_remote_sign_out(const frame::Window& window, std::string_view start_address, signin::LastSeenSignOut& seen) {
  return check(window, start_address, seen, Caller::OtherThread);
}

void watch_remote_sign_out(frame::Window window, std::string start_address,
                           std::shared_ptr<signin::LastSeenSignOut> seen) {
  do {
    std::this_thread::sleep_for(WATCH_INTERVAL);
  } while (check(window, start_address, *seen, Caller::OtherThread));
}

void recheck_sign_out_on_focus(const frame::Window& window, const std::string& start_address,
                               signin::LastSeenSignOut& seen, const frame::WindowEvent& event) {
  if (event.kind != frame::WindowEvent::Kind::Focused || !event.focused) return;
  (void)check(window, start_address, seen, Caller::MainLoop);
}

}  // namespace dorvo::shell
