// What a windowing backend implements: the main loop, native windows with
// one web view each, and the page transport. The core calls the public
// non-virtual methods, which check their arguments and the calling thread
// and then call the protected *_impl hooks; a backend implements only the
// hooks. The backend reports to the core through BackendHost.
//
// Threads. post(), is_main_thread() and quit() may be called on any thread;
// post_impl and is_main_thread_impl must be safe on any thread, while
// quit_impl and every other hook are called on the main thread only (the
// public wrappers post or end the process when that rule is broken). Every
// BackendHost method is called by the backend on the main thread only.
// Before run() there is no main thread: is_main_thread() is false.
//
// Windows. The core gives each window a WindowId (never reused within a
// process) and a unique label. After close() succeeds, or when the user
// closes the window, the backend reports WindowEvent::Kind::Destroyed for it
// exactly once (it may do so from inside close_impl); after that no hook is
// called with that id. A hook called with an id the backend no longer knows
// returns an error text. When the user asks to close a window the backend
// reports CloseRequested and then closes it.
//
// A ReplySink may also be destroyed without being called (the call stays
// unanswered), on any thread and also after run() has returned: a task
// that was still at work when the loop ended drops its call's sink where it
// ends. A sink that holds native objects hands their release to the main
// thread; native objects are made and released on the main thread only.
// Serialize reply values with nlohmann's error_handler_t::replace: app
// values may hold invalid UTF-8.
//
// Page transport. The backend injects, in the top frame only and at
// document start, the scripts of NativeWindowSpec::options.init_scripts in
// their order (the core puts the framework's page API script first, with
// the invoke key already filled in). Each call of the page API is one page
// message (below), which reaches the backend through the message handler
// PAGE_MESSAGE_HANDLER; the backend hands it, unchanged, to
// BackendHost::on_page_message with a ReplySink for the call, and sends the
// answer back through the transport's own reply. The GTK backend keeps the
// handler out of the page's reach: the page API hands each call, by DOM
// events on the document, to a relay script that the backend injects first
// in a script world of its own (framework/gtk/src/ipc_relay.js gives the
// format); the relay posts it with its document's address, and a call from
// a document of another origin than the one the web view shows (its
// message overtook a navigation) gets no answer.
//
// Page message (JSON text, one object):
//   {"key": "<invoke key>",        string, the process's invoke key
//    "cmd": "<command key>",       string, "plugin:NAME|cmd" or an app command
//    "args": { ... }}              the JSON body: an object (absent: {})
// or, for a raw-bytes body, instead of "args":
//    "bytes": "<base64>"           the body's bytes, standard base64 with padding
// A resolved call gives the page the JSON value; a rejected one an error
// whose text the page API hands to the caller as a plain string. A call the
// core drops (wrong key) gets no answer at all: the sink is destroyed
// without being called.
//
// App scheme. Pages of the app's own assets are served under
// APP_SCHEME "://" APP_HOST; the backend answers each request of that scheme
// with BackendHost::load_asset(path of the request), or a 404 when it gives
// nothing.
//
// Events to pages. The core delivers an event by eval() of a script in the
// listening web view that calls
//   window.__DORVO_INTERNALS__.dispatch_event(HANDLER_ID, {"event": NAME, "id": LISTENER_ID, "payload": VALUE})
// where HANDLER_ID is the number the page passed to plugin:event|listen as
// "handler". The page API defines __DORVO_INTERNALS__.dispatch_event.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context.h"
#include "framework/window_types.h"

namespace dorvo::frame {

using WindowId = std::uint64_t;
using Result = std::expected<void, std::string>;
// A closure for the main loop. One that is never run (the loop ended) is
// destroyed on whichever thread drops it.
using Task = std::move_only_function<void()>;
// The answer to one page call: the JSON value, or an error text.
using PageReply = std::expected<nlohmann::json, std::string>;
// Called at most once, on the main thread. A page or window that is gone by
// then makes the backend drop the answer silently. Destroyed on any thread.
using ReplySink = std::move_only_function<void(PageReply)>;
// Runs once against the native web view: WebKitWebView* in the GTK backend,
// the record's own pointer in the headless one.
using NativeWebViewFn = std::move_only_function<void(void* native_web_view)>;
using CompletionFn = std::move_only_function<void(Result)>;

inline constexpr std::string_view APP_SCHEME = "dorvo";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view PAGE_MESSAGE_HANDLER = "__dorvo_ipc";
inline constexpr std::string_view NO_PAGE_YET_TEXT = "the web view has not shown a page yet";

// A window as the backend creates it: the options after the core has
// checked them, with the address resolved and the script list complete.
struct NativeWindowSpec {
  // options.init_scripts is the whole list to inject, in order: the
  // framework's page scripts, then the window's own.
  WindowOptions options;
  // The first address to load: an external address as given, or
  // "dorvo://localhost/<path>" for an app path.
  std::string url;
  std::string invoke_key;
  // The app's default window icon (AppContext::default_icon); rgba is null
  // when the app has none. The pixels live as long as the app.
  WindowIcon icon;
};

struct AssetResponse {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;  // "text/html", ...
};

// One page message as the transport delivered it: its bytes, and what keeps
// them alive. The core reads it in place and may keep views into it (a long
// string argument) as long as it holds the owner, on any thread; an owner
// that belongs to the toolkit must be safe to let go of anywhere.
class PageMessageText {
 public:
  PageMessageText(std::string text)  // NOLINT: a plain text owns itself
      : PageMessageText(std::make_shared<const std::string>(std::move(text))) {}
  PageMessageText(std::string_view text, std::shared_ptr<const void> owner) : text_(text), owner_(std::move(owner)) {}
  std::string_view text() const { return text_; }
  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  explicit PageMessageText(std::shared_ptr<const std::string> text) : text_(*text), owner_(std::move(text)) {}
  std::string_view text_;
  std::shared_ptr<const void> owner_;
};

// What the core offers a backend. Called on the main thread only.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // Once, inside run(), before the loop handles its first event.
  virtual void on_ready() = 0;
  virtual void on_page_message(WindowId window, PageMessageText text, ReplySink reply) = 0;
  virtual void on_window_event(WindowId window, const WindowEvent& event) = 0;
  // After every completed top-level navigation, failed ones included.
  virtual void on_navigation_completed(WindowId window, const NavigationResult& result) = 0;
  // The web view shows a new document (a load committed; same-document
  // navigations are not reported), before any call of that document.
  virtual void on_document_committed(WindowId) {}
  // An app-scheme request for `path` ("/index.html"; "/" means the index).
  virtual std::optional<AssetResponse> load_asset(std::string_view path) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // ---- main loop ----
  // Runs the loop on the calling thread (which becomes the main thread)
  // until quit(); calls host.on_ready() once first (a quit from inside it
  // ends the run before any event is handled). Returns the exit code,
  // or an error text when the loop cannot start (no display, say), without
  // calling on_ready. Before it returns, on the main thread, the backend
  // releases every native object it made (windows, web views, the
  // toolkit's shared objects): the Backend object itself may then be
  // destroyed on any thread.
  std::expected<int, std::string> run(BackendHost& host);
  // Queues `task` for the main loop; false when the loop has ended (the
  // task is then destroyed unrun). Tasks posted before run() run once the
  // loop starts.
  bool post(Task task);
  bool is_main_thread() const;
  // Ends the loop; run() returns `exit_code`. Tasks still queued are
  // destroyed unrun, and later post() calls give false. From another thread
  // the request is posted; the first request wins.
  void quit(int exit_code);

  // ---- windows (main thread only) ----
  Result create_window(WindowId window, const NativeWindowSpec& spec);
  Result show(WindowId window);
  Result hide(WindowId window);
  Result close(WindowId window);
  Result focus(WindowId window);
  Result maximize(WindowId window);
  Result unmaximize(WindowId window);
  Result set_fullscreen(WindowId window, Toggle on);
  Result set_decorations(WindowId window, Toggle on);
  // Logical pixels; both sides finite and positive.
  Result resize(WindowId window, LogicalSize size);
  Result center(WindowId window);
  std::expected<WindowState, std::string> state(WindowId window);

  // ---- the window's web view (main thread only) ----
  Result navigate(WindowId window, std::string_view url);
  // Shows `html` as the document of `address` (which the page sees as its
  // location, and which current_url() then reports).
  Result load_html(WindowId window, std::string_view html, std::string_view address);
  // Starts clearing every kind of browsing data of the web view; `done`
  // runs on the main thread when it ends. An error return means it did not
  // start, and `done` is then not called.
  Result clear_browsing_data(WindowId window, CompletionFn done);
  // The address of the document the web view shows (committed), not of a
  // load still in progress. Before the web view has committed its first
  // page the error is NO_PAGE_YET_TEXT: the window is there, its page is
  // still coming.
  std::expected<std::string, std::string> current_url(WindowId window);
  // Runs `script` in the top frame; its result is not reported.
  Result eval(WindowId window, std::string_view script);
  Result with_native_web_view(WindowId window, NativeWebViewFn fn);
  // The web view's own error page for failed navigations.
  Result set_builtin_error_page(WindowId window, Toggle on);

 protected:
  virtual std::expected<int, std::string> run_impl(BackendHost& host) = 0;
  virtual bool post_impl(Task task) = 0;
  virtual bool is_main_thread_impl() const = 0;
  virtual void quit_impl(int exit_code) = 0;

  virtual Result create_window_impl(WindowId window, const NativeWindowSpec& spec) = 0;
  virtual Result show_impl(WindowId window) = 0;
  virtual Result hide_impl(WindowId window) = 0;
  virtual Result close_impl(WindowId window) = 0;
  virtual Result focus_impl(WindowId window) = 0;
  virtual Result maximize_impl(WindowId window) = 0;
  virtual Result unmaximize_impl(WindowId window) = 0;
  virtual Result set_fullscreen_impl(WindowId window, Toggle on) = 0;
  virtual Result set_decorations_impl(WindowId window, Toggle on) = 0;
  virtual Result resize_impl(WindowId window, LogicalSize size) = 0;
  virtual Result center_impl(WindowId window) = 0;
  virtual std::expected<WindowState, std::string> state_impl(WindowId window) = 0;

  virtual Result navigate_impl(WindowId window, std::string_view url) = 0;
  virtual Result load_html_impl(WindowId window, std::string_view html, std::string_view address) = 0;
  virtual Result clear_browsing_data_impl(WindowId window, CompletionFn done) = 0;
  virtual std::expected<std::string, std::string> current_url_impl(WindowId window) = 0;
  virtual Result eval_impl(WindowId window, std::string_view script) = 0;
  virtual Result with_native_web_view_impl(WindowId window, NativeWebViewFn fn) = 0;
  virtual Result set_builtin_error_page_impl(WindowId window, Toggle on) = 0;

 private:
  void require_main_thread(std::string_view operation) const;

  std::atomic<bool> quit_requested_{false};
};

}  // namespace dorvo::frame
