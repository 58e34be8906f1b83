/*
 * Plays the part of a window toolkit in memory: windows are records in a map, and run_impl() is a
 * plain task queue on the thread that calls it. The core's window calls arrive in the hooks, which
 * log an Operation, return a failure set with fail() or change the record. Driving methods such as
 * send_message() and set_url() post their work to that loop, so it runs on the main thread as real
 * events would. loop_mutex_ guards the queue and the quit flags, records_mutex_ the windows, logs
 * and failures. Calls into the host are made with neither lock held, since the core may call
 * straight back into a hook.
 */
#include "framework/headless/headless_backend.h"

#include <charconv>
#include <cmath>

#include "platform/one_shot.h"

namespace dorvo::frame::headless {

namespace {

constexpr std::string_view NO_WINDOW_TEXT = "no such window";

// Gives the shortest text that reads back as the same double: 800.0 becomes "800" and 800.5 stays
// "800.5". These texts end up in the recorded arguments of a resize. A failed conversion gives an
// empty string.
std::string number_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc{} ? end : buf);
}

std::string toggle_text(Toggle on) { return on == Toggle::On ? "on" : "off"; }

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes; missing bytes count as
// zero bits and show as '='. The single byte 0x4D gives n = 0x4D0000, indexes 19 and 16, and so
// "TQ==". Empty input gives an empty string.
std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? ALPHABET[n & 63] : '=');
  }
  return out;
}

// Fulfils the call's future: with the answer, or with NoAnswer when the
// sink is dropped unanswered.
struct Answer {
  std::shared_ptr<std::promise<CallOutcome>> promise;
  explicit Answer(std::shared_ptr<std::promise<CallOutcome>> p) : promise(std::move(p)) {}
  // Moving empties the source's promise, so of all the moved-from copies only the last holder
  // answers in its destructor. Declaring this also removes copying, which makes the lambdas that
  // capture an Answer move-only.
  Answer(Answer&&) = default;
  ~Answer() {
    if (promise) promise->set_value(CallOutcome{});
  }
  // Takes the promise out first, so the destructor finds none and does not set it a second time,
  // which would throw. For the same reason it may be called only once per Answer.
  void set(PageReply reply) {
    auto p = std::move(promise);
    if (reply) p->set_value(CallOutcome{CallOutcome::Kind::Resolved, std::move(*reply), {}});
    else p->set_value(CallOutcome{CallOutcome::Kind::Rejected, nullptr, std::move(reply.error())});
  }
};

// Rounds to the nearest pixel, halves away from zero: a width of 333 at scale 1.5 is 499.5 and
// becomes 500.
PhysicalSize physical(LogicalSize s, double scale) {
  return {static_cast<std::uint32_t>(std::lround(s.width * scale)),
          static_cast<std::uint32_t>(std::lround(s.height * scale))};
}

}  // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// ---- loop ----

std::expected<int, std::string> HeadlessBackend::run_impl(BackendHost& host) {
  // Stored before on_ready(), so that is_main_thread_impl() is already true for whatever the core
  // does in there.
  main_thread_.store(std::this_thread::get_id());
  host_ = &host;
  host.on_ready();
  std::deque<Task> dropped;
  {
    std::unique_lock lock(loop_mutex_);
    while (true) {
      loop_wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      // Quitting comes before waiting tasks: whatever is still queued when quit_ is set is dropped
      // unrun.
      if (quit_) break;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked because it may itself post or quit, and both take loop_mutex_.
      lock.unlock();
      task();
      task = nullptr;  // its captures go on the main thread
      lock.lock();
    }
    // Set under the same lock as the swap, so a concurrent post either lands in dropped or is
    // refused; no task can be left behind in the queue.
    ended_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a task's captures may post on destruction.
  dropped.clear();
  return exit_code_;
}

// True means queued, not that the task will run: the loop may quit before reaching it. Tasks
// posted before run_impl() wait in the queue until it starts. A refused task is destroyed after
// the lock is released, as its captures may post again.
bool HeadlessBackend::post_impl(Task task) {
  {
    std::lock_guard lock(loop_mutex_);
    if (!ended_) {
      tasks_.push_back(std::move(task));
      loop_wake_.notify_one();
      return true;
    }
  }
  task = nullptr;
  return false;
}

bool HeadlessBackend::is_main_thread_impl() const { return main_thread_.load() == std::this_thread::get_id(); }

void HeadlessBackend::quit_impl(int exit_code) {
  std::lock_guard lock(loop_mutex_);
  // The first call wins: quit_impl(3) followed by quit_impl(0) makes run_impl() return 3.
  if (quit_) return;
  quit_ = true;
  exit_code_ = exit_code;
  loop_wake_.notify_all();
}

// Blocks until the loop has run fn, which is why callers can capture their locals by reference. It
// must be called from a thread other than the main one, which would otherwise wait for a task that
// only it can run.
bool HeadlessBackend::run_on_main(std::function<void()> fn) {
  platform::OneShot<bool> ran;
  post([give = ran.giver(false), fn = std::move(fn)]() mutable {
    fn();
    give(true);
  });
  return ran.wait();
}

// ---- driving ----

std::optional<WindowId> HeadlessBackend::id_of(std::string_view label) const {
  // Closed windows stay in the map with alive unset, so they are skipped here and their label can
  // be used again by a newer window.
  std::lock_guard lock(records_mutex_);
  for (const auto& [id, w] : windows_)
    if (w.alive && w.spec.options.label == label) return id;
  return std::nullopt;
}

std::future<CallOutcome> HeadlessBackend::send_message(std::string label, std::string text) {
  auto promise = std::make_shared<std::promise<CallOutcome>>();
  auto future = promise->get_future();
  // The Answer travels with the task and then with the reply sink. Wherever that chain is cut, by
  // a refused post, a dropped queue or an unknown label, its destructor settles the future, so the
  // caller is not left waiting.
  post([this, answer = Answer(promise), label = std::move(label), text = std::move(text)]() mutable {
    auto id = id_of(label);
    if (!id) return;  // the answer goes with the task: NoAnswer
    host_->on_page_message(*id, std::move(text),
                           [answer = std::move(answer)](PageReply reply) mutable { answer.set(std::move(reply)); });
  });
  return future;
}

std::future<CallOutcome> HeadlessBackend::invoke(std::string label, std::string cmd, nlohmann::json args) {
  std::string key;
  {
    std::lock_guard lock(records_mutex_);
    // The key is that of the window created last, whichever label is addressed; with no window
    // created so far it stays empty.
    if (!created_.empty()) key = created_.back().invoke_key;
  }
  nlohmann::json message = {{"key", key}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
  return send_message(std::move(label), message.dump());
}

std::future<CallOutcome> HeadlessBackend::invoke_bytes(std::string label, std::string cmd,
                                                       std::vector<std::uint8_t> bytes) {
  std::string key;
  {
    std::lock_guard lock(records_mutex_);
    if (!created_.empty()) key = created_.back().invoke_key;
  }
  // Raw bytes travel as base64 text under "bytes" in place of "args", since JSON has no binary
  // type.
  nlohmann::json message = {{"key", key}, {"cmd", std::move(cmd)}, {"bytes", encode_base64(bytes)}};
  return send_message(std::move(label), message.dump());
}

// Changes the record alone: no operation is logged and the host hears nothing, unlike
// navigate_impl().
void HeadlessBackend::set_url(std::string label, std::string url) {
  run_on_main([&] {
    std::lock_guard lock(records_mutex_);
    for (auto& [id, w] : windows_)
      if (w.alive && w.spec.options.label == label) w.url = url;
  });
}

void HeadlessBackend::fire_window_event(std::string label, WindowEvent event) {
  run_on_main([&] {
    auto id = id_of(label);
    if (!id) return;
    // The window is marked dead before the report, so hooks the core calls while handling it
    // already answer that there is no such window. Other kinds are only passed on and leave the
    // recorded state as it was. The lock ends with this block, before the host is called.
    if (event.kind == WindowEvent::Kind::Destroyed) {
      std::lock_guard lock(records_mutex_);
      windows_[*id].alive = false;
    }
    host_->on_window_event(*id, event);
  });
}

// Navigation hooks report only the committed document; completion is reported from here, so the
// caller chooses when it comes and with what result.
void HeadlessBackend::complete_navigation(std::string label, NavigationResult result) {
  run_on_main([&] {
    if (auto id = id_of(label)) host_->on_navigation_completed(*id, result);
  });
}

std::optional<AssetResponse> HeadlessBackend::fetch_asset(std::string path) {
  std::optional<AssetResponse> out;
  // If the loop never gets to the lambda, out stays nullopt.
  run_on_main([&] { out = host_->load_asset(path); });
  return out;
}

// The name is the one the hooks record, such as "navigate" or "create_window". The failure applies
// to every window and every later call until clear_failures(), and a second fail() for the same
// name replaces the text.
void HeadlessBackend::fail(std::string name, std::string error_text) {
  std::lock_guard lock(records_mutex_);
  failures_[std::move(name)] = std::move(error_text);
}

void HeadlessBackend::clear_failures() {
  std::lock_guard lock(records_mutex_);
  failures_.clear();
}

// ---- inspecting ----

std::vector<Operation> HeadlessBackend::operations() const {
  std::lock_guard lock(records_mutex_);
  return operations_;
}

std::vector<Operation> HeadlessBackend::operations(std::string_view name) const {
  std::lock_guard lock(records_mutex_);
  std::vector<Operation> out;
  for (const auto& op : operations_)
    if (op.name == name) out.push_back(op);
  return out;
}

void HeadlessBackend::clear_operations() {
  std::lock_guard lock(records_mutex_);
  operations_.clear();
}

// Holds the spec of each window created with success, in order of creation, including windows
// closed since.
std::vector<NativeWindowSpec> HeadlessBackend::created_windows() const {
  std::lock_guard lock(records_mutex_);
  return created_;
}

std::optional<HeadlessWindow> HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(records_mutex_);
  for (const auto& [id, w] : windows_)
    if (w.alive && w.spec.options.label == label) return w;
  return std::nullopt;
}

std::thread::id HeadlessBackend::main_thread() const { return main_thread_.load(); }

// ---- hooks ----

std::optional<std::string> HeadlessBackend::record(WindowId window, std::string name, std::vector<std::string> args) {
  std::lock_guard lock(records_mutex_);
  Operation op;
  if (auto it = windows_.find(window); it != windows_.end()) op.window = it->second.spec.options.label;
  op.name = std::move(name);
  op.args = std::move(args);
  std::optional<std::string> failure;
  if (auto f = failures_.find(op.name); f != failures_.end()) failure = f->second;
  op.failed = failure.has_value();
  operations_.push_back(std::move(op));
  return failure;
}

// The pointer is used after the lock is released. That relies on entries never being erased from
// windows_: closing only clears alive. Anyone who adds an erase must revisit the callers.
std::expected<HeadlessWindow*, std::string> HeadlessBackend::live(WindowId id) {
  std::lock_guard lock(records_mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.alive) return std::unexpected(std::string(NO_WINDOW_TEXT));
  return &it->second;
}

// The common path of most hooks: a dead window is refused without a log entry, a set failure is
// logged but changes nothing, and otherwise apply() runs. live() and record() each take
// records_mutex_ themselves, so it is locked here only for apply(), which must not call anything
// that locks it again.
Result HeadlessBackend::change(WindowId id, std::string name, std::vector<std::string> args,
                               const std::function<void(HeadlessWindow&)>& apply) {
  auto w = live(id);
  if (!w) return std::unexpected(w.error());
  if (auto failure = record(id, std::move(name), std::move(args))) return std::unexpected(*failure);
  std::lock_guard lock(records_mutex_);
  apply(**w);
  return {};
}

Result HeadlessBackend::create_window_impl(WindowId window, const NativeWindowSpec& spec) {
  {
    std::lock_guard lock(records_mutex_);
    // Logged by hand and not through record(), which would look the label up in windows_, where
    // this window is not yet entered.
    Operation op{spec.options.label, "create_window", {spec.url}, false};
    if (auto f = failures_.find(op.name); f != failures_.end()) {
      op.failed = true;
      operations_.push_back(op);
      return std::unexpected(f->second);
    }
    operations_.push_back(op);
    created_.push_back(spec);
    HeadlessWindow w;
    w.id = window;
    w.spec = spec;
    w.url = spec.url;
    const WindowOptions& o = spec.options;
    w.state.title = o.title;
    w.state.inner_size = physical(o.inner_size, w.state.scale_factor);
    // There is no frame to add, so outer and inner size are equal, here and in resize_impl().
    w.state.outer_size = w.state.inner_size;
    w.state.maximized = o.maximized;
    w.state.visible = o.visible;
    w.state.focused = o.focused;
    w.state.decorated = o.decorations;
    w.state.resizable = o.resizable;
    w.state.maximizable = o.resizable;
    windows_.emplace(window, std::move(w));
  }
  return {};
}

Result HeadlessBackend::show_impl(WindowId id) {
  return change(id, "show", {}, [](HeadlessWindow& w) { w.state.visible = true; });
}

Result HeadlessBackend::hide_impl(WindowId id) {
  return change(id, "hide", {}, [](HeadlessWindow& w) { w.state.visible = false; });
}

Result HeadlessBackend::close_impl(WindowId id) {
  if (auto r = change(id, "close", {}, [](HeadlessWindow& w) { w.alive = false; }); !r) return r;
  // Like a toolkit that destroys at once: the core hears of it inside close.
  host_->on_window_event(id, WindowEvent{WindowEvent::Kind::Destroyed});
  return {};
}

Result HeadlessBackend::focus_impl(WindowId id) {
  return change(id, "focus", {}, [](HeadlessWindow& w) { w.state.focused = true; });
}

Result HeadlessBackend::maximize_impl(WindowId id) {
  return change(id, "maximize", {}, [](HeadlessWindow& w) { w.state.maximized = true; });
}

Result HeadlessBackend::unmaximize_impl(WindowId id) {
  return change(id, "unmaximize", {}, [](HeadlessWindow& w) { w.state.maximized = false; });
}

Result HeadlessBackend::set_fullscreen_impl(WindowId id, Toggle on) {
  return change(id, "set_fullscreen", {toggle_text(on)},
                [on](HeadlessWindow& w) { w.state.fullscreen = on == Toggle::On; });
}

Result HeadlessBackend::set_decorations_impl(WindowId id, Toggle on) {
  return change(id, "set_decorations", {toggle_text(on)},
                [on](HeadlessWindow& w) { w.state.decorated = on == Toggle::On; });
}

Result HeadlessBackend::resize_impl(WindowId id, LogicalSize size) {
  return change(id, "resize", {number_text(size.width) + "x" + number_text(size.height)}, [size](HeadlessWindow& w) {
    w.state.inner_size = physical(size, w.state.scale_factor);
    w.state.outer_size = w.state.inner_size;
  });
}

Result HeadlessBackend::center_impl(WindowId id) {
  return change(id, "center", {}, [](HeadlessWindow&) {});
}

std::expected<WindowState, std::string> HeadlessBackend::state_impl(WindowId id) {
  auto w = live(id);
  if (!w) return std::unexpected(w.error());
  // Reading counts as an operation too, so it shows up in the log and can be made to fail.
  if (auto failure = record(id, "state", {})) return std::unexpected(*failure);
  std::lock_guard lock(records_mutex_);
  return (*w)->state;
}

Result HeadlessBackend::navigate_impl(WindowId id, std::string_view url) {
  // The view is copied for the log and for the record, as both keep the text after the call. On
  // failure the old url stays and no commit is reported.
  auto done = change(id, "navigate", {std::string(url)}, [url = std::string(url)](HeadlessWindow& w) { w.url = url; });
  // The new document is there at once.
  if (done) host_->on_document_committed(id);
  return done;
}

Result HeadlessBackend::load_html_impl(WindowId id, std::string_view html, std::string_view address) {
  auto done = change(id, "load_html", {std::string(address), std::string(html)},
                     [html = std::string(html), address = std::string(address)](HeadlessWindow& w) {
                       w.url = address;
                       w.html = html;
                     });
  if (done) host_->on_document_committed(id);
  return done;
}

Result HeadlessBackend::clear_browsing_data_impl(WindowId id, CompletionFn done) {
  // On failure the error is returned and done is never called. Otherwise done runs from a later
  // turn of the loop, after this hook has returned.
  if (auto r = change(id, "clear_browsing_data", {}, [](HeadlessWindow&) {}); !r) return r;
  // Ends later, like the real data manager.
  post([done = std::move(done)]() mutable { done({}); });
  return {};
}

std::expected<std::string, std::string> HeadlessBackend::current_url_impl(WindowId id) {
  auto w = live(id);
  if (!w) return std::unexpected(w.error());
  if (auto failure = record(id, "current_url", {})) return std::unexpected(*failure);
  std::lock_guard lock(records_mutex_);
  return (*w)->url;
}

Result HeadlessBackend::eval_impl(WindowId id, std::string_view script) {
  // The script is only logged, never run, so nothing comes back from a page.
  return change(id, "eval", {std::string(script)}, [](HeadlessWindow&) {});
}

Result HeadlessBackend::with_native_web_view_impl(WindowId id, NativeWebViewFn fn) {
  auto w = live(id);
  if (!w) return std::unexpected(w.error());
  if (auto failure = record(id, "with_native_web_view", {})) return std::unexpected(*failure);
  // The callback gets a pointer to the HeadlessWindow record where a real backend passes its web
  // view. It runs without the lock, so it may call other methods of this backend.
  fn(*w);
  return {};
}

Result HeadlessBackend::set_builtin_error_page_impl(WindowId id, Toggle on) {
  return change(id, "set_builtin_error_page", {toggle_text(on)},
                [on](HeadlessWindow& w) { w.builtin_error_page = on == Toggle::On; });
}

}  // namespace dorvo::frame::headless
