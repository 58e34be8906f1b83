// Window handles: every operation runs on the main thread, at once when
// called there, else posted with the caller waiting.
#include "framework/window.h"

#include <atomic>
#include <utility>

#include "app_core.h"
#include "platform/one_shot.h"

namespace dorvo::frame {

// Carries out window operations for a handle that holds only a weak reference to the core, an id
// and a label, so keeping a handle does not keep the app alive. Most methods wrap one backend call
// in a lambda and pass it to call, which brings it to the main thread and returns its result.
// Clearing browsing data also has an end that comes later than its start, and ClearingEnd sees to
// it that this end is reported at most once. Listeners go to the core directly.
Window::Window(std::weak_ptr<detail::AppCore> core, WindowId id, std::string label)
    : core_(std::move(core)), id_(id), label_(std::move(label)) {}

template <class T, class F>
std::expected<T, std::string> Window::call(F&& op) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  // The posted operation holds no core of its own: one the loop drops unrun
  // is destroyed on this thread.
  return detail::run_on_main<T>(core->backend(),
                                [weak = core_, id = id_, label = label_,
                                 op = std::forward<F>(op)]() mutable -> std::expected<T, std::string> {
                                  auto core = weak.lock();
                                  // Checked again because the app may have ended while the
                                  // operation was queued.
                                  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
                                  // The window may have closed in the meantime too. Checking here,
                                  // on the main thread right before op runs, keeps a stale id from
                                  // reaching the backend.
                                  if (!core->window_alive(id)) return std::unexpected(window_gone_text(label));
                                  return op(core->backend(), id);
                                });
}

Result Window::show() const {
  return call<void>([](Backend& b, WindowId id) { return b.show(id); });
}
Result Window::hide() const {
  return call<void>([](Backend& b, WindowId id) { return b.hide(id); });
}
Result Window::close() const {
  return call<void>([](Backend& b, WindowId id) { return b.close(id); });
}
Result Window::focus() const {
  return call<void>([](Backend& b, WindowId id) { return b.focus(id); });
}
Result Window::maximize() const {
  return call<void>([](Backend& b, WindowId id) { return b.maximize(id); });
}
Result Window::unmaximize() const {
  return call<void>([](Backend& b, WindowId id) { return b.unmaximize(id); });
}
Result Window::set_fullscreen(Toggle on) const {
  return call<void>([on](Backend& b, WindowId id) { return b.set_fullscreen(id, on); });
}
Result Window::set_decorations(Toggle on) const {
  return call<void>([on](Backend& b, WindowId id) { return b.set_decorations(id, on); });
}
Result Window::resize(LogicalSize size) const {
  return call<void>([size](Backend& b, WindowId id) { return b.resize(id, size); });
}
Result Window::center() const {
  return call<void>([](Backend& b, WindowId id) { return b.center(id); });
}
std::expected<WindowState, std::string> Window::state() const {
  return call<WindowState>([](Backend& b, WindowId id) { return b.state(id); });
}

Result Window::navigate(std::string_view url) const {
  // The operation owns a copy of the text, so it does not depend on the caller's buffer.
  return call<void>([url = std::string(url)](Backend& b, WindowId id) { return b.navigate(id, url); });
}
Result Window::load_html(std::string_view html, std::string_view address) const {
  return call<void>([html = std::string(html), address = std::string(address)](Backend& b, WindowId id) {
    return b.load_html(id, html, address);
  });
}

namespace {

// The end of one clearing, as the backend holds it. Let go uncalled after
// the backend accepted it (the loop ended before the clearing did), it
// ends the clearing with LOOP_NOT_RUNNING_TEXT; let go before that, it
// calls nothing, since the start's error is the answer then.
class ClearingEnd {
 public:
  ClearingEnd(CompletionFn done, std::shared_ptr<std::atomic<bool>> accepted)
      : done_(std::move(done)), accepted_(std::move(accepted)) {}
  // The source must be left with an empty done_: its destructor would otherwise report an end
  // although the clearing goes on in the new object. The empty done_ also keeps that destructor
  // from touching the moved-out accepted_.
  ClearingEnd(ClearingEnd&& other) noexcept
      : done_(std::exchange(other.done_, nullptr)), accepted_(std::move(other.accepted_)) {}
  ClearingEnd& operator=(ClearingEnd&&) = delete;
  ~ClearingEnd() {
    if (done_ && accepted_->load(std::memory_order_acquire)) done_(std::unexpected(std::string(LOOP_NOT_RUNNING_TEXT)));
  }
  void operator()(Result result) {
    // Emptied before the call, so a second call does nothing and the destructor stays silent.
    if (auto done = std::exchange(done_, nullptr)) done(std::move(result));
  }

 private:
  CompletionFn done_;
  std::shared_ptr<std::atomic<bool>> accepted_;
};

}  // namespace

Result Window::clear_all_browsing_data() const {
  {
    // The block releases this core reference before the wait below.
    auto core = core_.lock();
    if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
    // Waiting here would block the very thread that runs the operations, so the main thread learns
    // only whether the clearing started; its end is ignored.
    if (core->backend().is_main_thread()) return clear_all_browsing_data([](Result) {});
  }
  // Off the main thread the caller can wait for the end of the clearing as
  // well as for its start.
  platform::OneShot<Result> end;
  // A clearing that did not start has no end to wait for, so its error is returned at once.
  if (auto started = clear_all_browsing_data(end.giver(std::unexpected(std::string(LOOP_NOT_RUNNING_TEXT)))); !started)
    return started;
  return end.wait();
}

Result Window::clear_all_browsing_data(CompletionFn done) const {
  return call<void>([done = std::move(done)](Backend& b, WindowId id) mutable {
    // Shared with the ClearingEnd, which the backend may destroy before or after returning. On a
    // refused start the flag stays false and done is not called, leaving the returned error as the
    // one answer. Once it is true, dropping the end uncalled reports the failure through done.
    auto accepted = std::make_shared<std::atomic<bool>>(false);
    auto started = b.clear_browsing_data(id, ClearingEnd(std::move(done), accepted));
    if (started) accepted->store(true, std::memory_order_release);
    return started;
  });
}

std::expected<std::string, std::string> Window::current_url() const {
  return call<std::string>([](Backend& b, WindowId id) { return b.current_url(id); });
}
Result Window::eval(std::string_view script) const {
  return call<void>([script = std::string(script)](Backend& b, WindowId id) { return b.eval(id, script); });
}
Result Window::with_native_web_view(NativeWebViewFn fn) const {
  return call<void>([fn = std::move(fn)](Backend& b, WindowId id) mutable {
    // Moves the function out of the lambda, so this operation can run only once.
    return b.with_native_web_view(id, std::move(fn));
  });
}
Result Window::set_builtin_error_page(Toggle on) const {
  return call<void>([on](Backend& b, WindowId id) { return b.set_builtin_error_page(id, on); });
}

Result Window::on_event(WindowEventListener listener) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  // The core refusing the listener is reported as the window being gone.
  if (!core->add_event_listener(id_, std::move(listener))) return std::unexpected(window_gone_text(label_));
  return {};
}

Result Window::on_navigation(NavigationListener listener) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  if (!core->add_navigation_listener(id_, std::move(listener))) return std::unexpected(window_gone_text(label_));
  return {};
}

}  // namespace dorvo::frame
