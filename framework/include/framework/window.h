// A handle of one window and its web view. Cheap to copy and safe to hold
// and use on any thread: an operation called on the main thread runs at
// once; from another thread it is posted to the main loop and the caller
// waits for its result. Operations on a window that is gone give an error.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/backend.h"
#include "framework/window_types.h"

namespace dorvo::frame {

namespace detail {
class AppCore;
}

// Fixed texts of window operations.
std::string window_gone_text(std::string_view label);  // "window `L` no longer exists"
inline constexpr std::string_view APP_ENDED_TEXT = "the application has ended";
inline constexpr std::string_view LOOP_NOT_RUNNING_TEXT = "the event loop is not running";

using WindowEventListener = std::function<void(const WindowEvent&)>;
using NavigationListener = std::function<void(const NavigationResult&)>;

class Window {
 public:
  Window(std::weak_ptr<detail::AppCore> core, WindowId id, std::string label);

  const std::string& label() const { return label_; }
  WindowId id() const { return id_; }

  Result show() const;
  Result hide() const;
  Result close() const;
  Result focus() const;
  Result maximize() const;
  Result unmaximize() const;
  Result set_fullscreen(Toggle on) const;
  Result set_decorations(Toggle on) const;
  Result resize(LogicalSize size) const;  // logical pixels
  Result center() const;
  std::expected<WindowState, std::string> state() const;

  // The web view.
  Result navigate(std::string_view url) const;
  Result load_html(std::string_view html, std::string_view address) const;
  // From another thread: waits until the clearing ends and gives its
  // result. On the main thread it cannot wait for itself: it gives the
  // result of starting, and the clearing ends later.
  Result clear_all_browsing_data() const;
  // Starts the clearing. An error means it did not start, and `done` is
  // not called. Once it has started, `done` is called once with its end:
  // on the main thread when the clearing ends, or with
  // LOOP_NOT_RUNNING_TEXT where the backend lets it go unfinished (the
  // loop ended first).
  Result clear_all_browsing_data(CompletionFn done) const;
  std::expected<std::string, std::string> current_url() const;
  Result eval(std::string_view script) const;
  // Runs `fn` once on the main thread against the backend's native web view.
  Result with_native_web_view(NativeWebViewFn fn) const;
  Result set_builtin_error_page(Toggle on) const;

  // Listeners run on the main thread, for as long as the window lives.
  Result on_event(WindowEventListener listener) const;
  Result on_navigation(NavigationListener listener) const;

  friend bool operator==(const Window& a, const Window& b) { return a.id_ == b.id_; }

 private:
  template <class T, class F>
  std::expected<T, std::string> call(F&& op) const;

  std::weak_ptr<detail::AppCore> core_;
  WindowId id_ = 0;
  std::string label_;
};

}  // namespace dorvo::frame
