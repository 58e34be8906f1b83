// An in-process backend for tests: windows and web views are records that a
// test drives (page calls, window events, navigations, failures) and
// inspects (the log of operations, the windows created). Its main loop is
// a real loop on the thread that calls run(), so posting from other threads
// and waiting getters behave as with a real toolkit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/backend.h"

namespace dorvo::frame::headless {

// How a page call ended.
struct CallOutcome {
  enum class Kind { Resolved, Rejected, NoAnswer };
  Kind kind = Kind::NoAnswer;
  nlohmann::json value;  // Resolved
  std::string error;     // Rejected
};

// One backend operation as the core asked for it.
struct Operation {
  std::string window;             // the window's label ("" for none)
  std::string name;               // the hook's name without "_impl": "resize", "eval", ...
  std::vector<std::string> args;  // "1280x800", an address, a script, "on"/"off", ...
  bool failed = false;            // failed by fail()
};

// A window record; with_native_web_view hands the fn a pointer to it.
struct HeadlessWindow {
  WindowId id = 0;
  NativeWindowSpec spec;
  std::string url;        // the web view's current address
  std::string html;       // the last load_html document
  WindowState state;
  bool builtin_error_page = true;
  bool alive = true;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- driving; call these from a thread other than the main one ----

  // Sends `text` as a page message from the web view of window `label`.
  // The future is ready when the core answers, or with NoAnswer when it
  // lets the call go unanswered (or there is no such window).
  std::future<CallOutcome> send_message(std::string label, std::string text);
  // A well-formed message with the process's invoke key.
  std::future<CallOutcome> invoke(std::string label, std::string cmd, nlohmann::json args = nlohmann::json::object());
  std::future<CallOutcome> invoke_bytes(std::string label, std::string cmd, std::vector<std::uint8_t> bytes);
  // Sets the address the web view reports (a page that navigated itself,
  // within its document: no new document is reported, unlike navigate()
  // and load_html(), which commit one at once).
  void set_url(std::string label, std::string url);
  void fire_window_event(std::string label, WindowEvent event);
  void complete_navigation(std::string label, NavigationResult result);
  // What the app scheme answers for `path`, as a page's request would get.
  std::optional<AssetResponse> fetch_asset(std::string path);
  // Runs `fn` on the main loop and waits for it; false when the loop has
  // ended. Also a barrier: it returns once the loop runs (setup done).
  bool run_on_main(std::function<void()> fn);

  // Every later call of the operation `name` fails with `error_text`.
  void fail(std::string name, std::string error_text);
  void clear_failures();

  // ---- inspecting; any thread ----
  std::vector<Operation> operations() const;
  std::vector<Operation> operations(std::string_view name) const;
  void clear_operations();
  std::vector<NativeWindowSpec> created_windows() const;
  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::thread::id main_thread() const;

 protected:
  std::expected<int, std::string> run_impl(BackendHost& host) override;
  bool post_impl(Task task) override;
  bool is_main_thread_impl() const override;
  void quit_impl(int exit_code) override;

  Result create_window_impl(WindowId window, const NativeWindowSpec& spec) override;
  Result show_impl(WindowId window) override;
  Result hide_impl(WindowId window) override;
  Result close_impl(WindowId window) override;
  Result focus_impl(WindowId window) override;
  Result maximize_impl(WindowId window) override;
  Result unmaximize_impl(WindowId window) override;
  Result set_fullscreen_impl(WindowId window, Toggle on) override;
  Result set_decorations_impl(WindowId window, Toggle on) override;
  Result resize_impl(WindowId window, LogicalSize size) override;
  Result center_impl(WindowId window) override;
  std::expected<WindowState, std::string> state_impl(WindowId window) override;

  Result navigate_impl(WindowId window, std::string_view url) override;
  Result load_html_impl(WindowId window, std::string_view html, std::string_view address) override;
  Result clear_browsing_data_impl(WindowId window, CompletionFn done) override;
  std::expected<std::string, std::string> current_url_impl(WindowId window) override;
  Result eval_impl(WindowId window, std::string_view script) override;
  Result with_native_web_view_impl(WindowId window, NativeWebViewFn fn) override;
  Result set_builtin_error_page_impl(WindowId window, Toggle on) override;

 private:
  // Logs the operation; the failure text when fail() was asked for it.
  std::optional<std::string> record(WindowId window, std::string name, std::vector<std::string> args);
  // The live window `id`, or the error for one that is gone. Main thread.
  std::expected<HeadlessWindow*, std::string> live(WindowId id);
  // Applies `change` to the live window and logs it.
  Result change(WindowId id, std::string name, std::vector<std::string> args,
                const std::function<void(HeadlessWindow&)>& apply);
  std::optional<WindowId> id_of(std::string_view label) const;

  // Loop.
  mutable std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  bool ended_ = false;
  int exit_code_ = 0;
  std::atomic<std::thread::id> main_thread_{};
  BackendHost* host_ = nullptr;

  // Records; written on the main thread, read from any.
  mutable std::mutex records_mutex_;
  std::map<WindowId, HeadlessWindow> windows_;
  std::vector<NativeWindowSpec> created_;
  std::vector<Operation> operations_;
  std::map<std::string, std::string, std::less<>> failures_;
};

}  // namespace dorvo::frame::headless
