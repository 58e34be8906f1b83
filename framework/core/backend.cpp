// The checking side of the backend interface: every hook is reached through
// these wrappers, which hold the threading rule and normalise arguments.
#include "framework/backend.h"

#include <cmath>
#include "platform/text.h"

#include "platform/fatal.h"

namespace dorvo::frame {

namespace {

constexpr std::string_view BAD_SIZE_TEXT = "a window size must be finite and positive";
constexpr std::string_view EMPTY_URL_TEXT = "an address must not be empty";

// The finite test is needed for infinity, which passes the comparison with zero: infinity by 600
// is refused here, as are 800 by 0 and any NaN.
bool valid_size(LogicalSize size) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

}  // namespace

// The operation name only goes into the fatal message. Wrappers that touch a window call this
// before they look at their arguments, so a call on the wrong thread ends the process even when
// its arguments are bad too.
void Backend::require_main_thread(std::string_view operation) const {
  // A hook off the main thread would race the toolkit; that is a bug in
  // the core, not a condition to report.
  if (!is_main_thread_impl()) platform::fatal(platform::cat("backend: ", operation, " called off the main thread"));
}

// Has no thread check of its own, unlike the window operations below.
std::expected<int, std::string> Backend::run(BackendHost& host) { return run_impl(host); }

// May be called from any thread. An empty task is refused with false before it reaches the hook,
// so an implementation can call what it gets without testing it.
bool Backend::post(Task task) {
  if (!task) return false;
  return post_impl(std::move(task));
}

bool Backend::is_main_thread() const { return is_main_thread_impl(); }

// May be called from any thread, and only the first call counts: after quit(0), a later quit(3)
// returns at once and its code is dropped.
void Backend::quit(int exit_code) {
  // The atomic exchange lets exactly one of several racing threads go on, so quit_impl is
  // requested at most once.
  if (quit_requested_.exchange(true)) return;
  if (is_main_thread_impl()) {
    quit_impl(exit_code);
    return;
  }
  // The task holds a bare pointer to this backend, which must therefore outlive the tasks queued
  // on it.
  post_impl([this, exit_code] { quit_impl(exit_code); });
}

// The hook runs only once every check has passed, so a refused spec creates nothing. The minimum
// size is checked only when given, and it is not compared with the inner size.
Result Backend::create_window(WindowId window, const NativeWindowSpec& spec) {
  require_main_thread("create_window");
  if (!valid_size(spec.options.inner_size)) return std::unexpected(std::string(BAD_SIZE_TEXT));
  if (spec.options.min_inner_size && !valid_size(*spec.options.min_inner_size))
    return std::unexpected(std::string(BAD_SIZE_TEXT));
  if (spec.url.empty()) return std::unexpected(std::string(EMPTY_URL_TEXT));
  return create_window_impl(window, spec);
}

Result Backend::show(WindowId window) {
  require_main_thread("show");
  return show_impl(window);
}

Result Backend::hide(WindowId window) {
  require_main_thread("hide");
  return hide_impl(window);
}

Result Backend::close(WindowId window) {
  require_main_thread("close");
  return close_impl(window);
}

Result Backend::focus(WindowId window) {
  require_main_thread("focus");
  return focus_impl(window);
}

Result Backend::maximize(WindowId window) {
  require_main_thread("maximize");
  return maximize_impl(window);
}

Result Backend::unmaximize(WindowId window) {
  require_main_thread("unmaximize");
  return unmaximize_impl(window);
}

Result Backend::set_fullscreen(WindowId window, Toggle on) {
  require_main_thread("set_fullscreen");
  return set_fullscreen_impl(window, on);
}

Result Backend::set_decorations(WindowId window, Toggle on) {
  require_main_thread("set_decorations");
  return set_decorations_impl(window, on);
}

// Takes the same sizes as create_window; a bad one is refused before the hook sees it.
Result Backend::resize(WindowId window, LogicalSize size) {
  require_main_thread("resize");
  if (!valid_size(size)) return std::unexpected(std::string(BAD_SIZE_TEXT));
  return resize_impl(window, size);
}

Result Backend::center(WindowId window) {
  require_main_thread("center");
  return center_impl(window);
}

std::expected<WindowState, std::string> Backend::state(WindowId window) {
  require_main_thread("state");
  return state_impl(window);
}

Result Backend::navigate(WindowId window, std::string_view url) {
  require_main_thread("navigate");
  if (url.empty()) return std::unexpected(std::string(EMPTY_URL_TEXT));
  return navigate_impl(window, url);
}

// Only the address must be non-empty; empty html is passed on as it is.
Result Backend::load_html(WindowId window, std::string_view html, std::string_view address) {
  require_main_thread("load_html");
  if (address.empty()) return std::unexpected(std::string(EMPTY_URL_TEXT));
  return load_html_impl(window, html, address);
}

Result Backend::clear_browsing_data(WindowId window, CompletionFn done) {
  require_main_thread("clear_browsing_data");
  // An empty callback becomes one that ignores its result, so the hook can call it without a test.
  if (!done) done = [](Result) {};
  return clear_browsing_data_impl(window, std::move(done));
}

std::expected<std::string, std::string> Backend::current_url(WindowId window) {
  require_main_thread("current_url");
  return current_url_impl(window);
}

Result Backend::eval(WindowId window, std::string_view script) {
  require_main_thread("eval");
  return eval_impl(window, script);
}

Result Backend::with_native_web_view(WindowId window, NativeWebViewFn fn) {
  require_main_thread("with_native_web_view");
  // With nothing to run this succeeds without reaching the hook, so success here does not show
  // that the window exists.
  if (!fn) return {};
  return with_native_web_view_impl(window, std::move(fn));
}

Result Backend::set_builtin_error_page(WindowId window, Toggle on) {
  require_main_thread("set_builtin_error_page");
  return set_builtin_error_page_impl(window, on);
}

}  // namespace dorvo::frame
