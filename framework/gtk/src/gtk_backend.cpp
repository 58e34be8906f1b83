/*
 * Runs the application's windows on a GLib main loop and carries the core's requests to them.
 * Running starts GTK, builds one WebKit context shared by the windows, tells the host it is ready,
 * loops until a quit is asked for, and then releases the native objects. Requests name a window by
 * id, which is looked up in a map and passed to its NativeWindow. Requests for app assets travel
 * the other way, from WebKit to the host. A window that GTK destroys moves from the map to a
 * waiting list and is freed by a later turn of the loop.
 */
#include "framework/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "compat.h"
#include "downloads.h"
#include "glib_ptr.h"
#include "native_window.h"
#include "platform/fatal.h"
#include "task_queue.h"

// The relay script is linked in as raw bytes with a separate length, so it is read by that length
// and not as a terminated string.
extern const unsigned char DORVO_GTK_IPC_RELAY_JS[];
extern const std::size_t DORVO_GTK_IPC_RELAY_JS_size;

namespace dorvo::frame::gtk {

namespace {

constexpr std::string_view HANDLER_PLACEHOLDER = "__DORVO_HANDLER__";

// Puts the real handler name in place of each placeholder. The search starts from the front again
// after each replacement, so the handler name must not itself contain the placeholder, or the loop
// would not end.
std::string relay_script() {
  std::string script(reinterpret_cast<const char*>(DORVO_GTK_IPC_RELAY_JS), DORVO_GTK_IPC_RELAY_JS_size);
  for (auto at = script.find(HANDLER_PLACEHOLDER); at != std::string::npos; at = script.find(HANDLER_PLACEHOLDER))
    script.replace(at, HANDLER_PLACEHOLDER.size(), PAGE_MESSAGE_HANDLER);
  return script;
}

std::string no_window_text(WindowId id) { return "no open window has the id " + std::to_string(id); }

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(const BackendOptions& options)
      : application_id_(options.application_id), trusted_certificate_(options.trusted_certificate) {
    const WindowIcon& icon = options.default_icon;
    if (icon.rgba && icon.width > 0 && icon.height > 0) {
      // Four bytes per pixel are copied, so a 16 by 16 icon takes 1024. The icon below then points
      // into this vector, which must keep its contents unchanged for as long as windows are made
      // from it.
      default_icon_rgba_.assign(icon.rgba, icon.rgba + std::size_t(icon.width) * icon.height * 4);
      default_icon_ = {default_icon_rgba_.data(), icon.width, icon.height};
    }
  }

  // Holds no native object by now (run() released them on the main
  // thread), so any thread may destroy the backend: the core goes with the
  // last handle, which a worker may hold.
  ~GtkBackend() override = default;

 protected:
  // ---- main loop ----

  std::expected<int, std::string> run_impl(BackendHost& host) override {
    // The name before GTK starts, which derives a capitalised class from
    // it; the class after, which replaces that.
    if (!application_id_.empty()) g_set_prgname(application_id_.c_str());
    // Unlike gtk_init, this call returns on failure and leaves the process running. Nothing native
    // has been made yet, so the early return has nothing to release.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(NO_DISPLAY_TEXT));
    if (!application_id_.empty()) gdk_set_program_class(application_id_.c_str());
    host_ = &host;
    // Set before the host hears on_ready, so that main-thread checks made from there already give
    // true.
    main_thread_ = std::this_thread::get_id();
    start();
    loop_ = g_main_loop_new(nullptr, FALSE);
    host.on_ready();
    // The host may have called quit from on_ready. Quitting a loop that is not yet running has no
    // lasting effect, so the stored exit code decides whether to enter it at all.
    if (!exit_code_) g_main_loop_run(loop_);
    // The queue is closed before the windows and the context go. After a quit this is a second
    // close, since quit_impl closes it too.
    tasks_.close();
    release_native_objects();
    return exit_code_.value_or(0);
  }

  bool post_impl(Task task) override { return tasks_.post(std::move(task)); }
  // Before run_impl the stored id is the default one, which no running thread has, so the answer
  // is false everywhere.
  bool is_main_thread_impl() const override { return main_thread_.load() == std::this_thread::get_id(); }

  void quit_impl(int exit_code) override {
    // The first exit code wins: quit with 3 and then with 0 ends with 3. A quit that comes before
    // the loop exists only leaves the code for run_impl to find.
    if (exit_code_) return;
    exit_code_ = exit_code;
    tasks_.close();
    if (loop_) g_main_loop_quit(loop_);
  }

  // ---- windows ----

  Result create_window_impl(WindowId id, const NativeWindowSpec& spec) override {
    // The context exists only from start() to release_native_objects(), so it doubles as the sign
    // that windows can be made.
    if (!context_) return std::unexpected(std::string(LOOP_ENDED_TEXT));
    if (windows_.contains(id)) return std::unexpected("a window with the id " + std::to_string(id) + " exists already");
    // The callback captures this backend, so the backend must outlive its windows;
    // release_native_objects() sees to that.
    WindowDeps deps{context_.get(), default_icon_, relay_script_, host_, [this](WindowId gone) { retire(gone); }};
    // The window is built completely before it enters the map. A request with its id that arrives
    // while create() is still running finds no window.
    windows_.emplace(id, NativeWindow::create(deps, id, spec));
    return {};
  }

  Result show_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.show(); });
  }
  Result hide_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.hide(); });
  }
  Result close_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.close(); });
  }
  Result focus_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.focus(); });
  }
  Result maximize_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.maximize(); });
  }
  Result unmaximize_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.unmaximize(); });
  }
  Result set_fullscreen_impl(WindowId id, Toggle t) override {
    return on(id, [t](NativeWindow& w) { w.set_fullscreen(t == Toggle::On); });
  }
  Result set_decorations_impl(WindowId id, Toggle t) override {
    return on(id, [t](NativeWindow& w) { w.set_decorations(t == Toggle::On); });
  }
  Result resize_impl(WindowId id, LogicalSize size) override {
    return on(id, [size](NativeWindow& w) { w.resize(size); });
  }
  Result center_impl(WindowId id) override {
    return on(id, [](NativeWindow& w) { w.center(); });
  }

  std::expected<WindowState, std::string> state_impl(WindowId id) override {
    NativeWindow* w = find(id);
    if (!w) return std::unexpected(no_window_text(id));
    return w->state();
  }

  // ---- web views ----

  Result navigate_impl(WindowId id, std::string_view url) override {
    return on(id, [url](NativeWindow& w) { w.navigate(url); });
  }
  Result load_html_impl(WindowId id, std::string_view html, std::string_view address) override {
    return on(id, [&](NativeWindow& w) { w.load_html(html, address); });
  }
  Result clear_browsing_data_impl(WindowId id, CompletionFn done) override {
    return on(id, [&](NativeWindow& w) { w.clear_browsing_data(std::move(done)); });
  }
  // Two cases give an error: an unknown id, and a window whose first page has not committed yet.
  std::expected<std::string, std::string> current_url_impl(WindowId id) override {
    NativeWindow* w = find(id);
    if (!w) return std::unexpected(no_window_text(id));
    auto url = w->current_url();
    if (!url) return std::unexpected(std::string(NO_PAGE_YET_TEXT));
    return *std::move(url);
  }
  Result eval_impl(WindowId id, std::string_view script) override {
    return on(id, [script](NativeWindow& w) { w.eval(script); });
  }
  Result with_native_web_view_impl(WindowId id, NativeWebViewFn fn) override {
    return on(id, [&](NativeWindow& w) { w.with_native_web_view(std::move(fn)); });
  }
  Result set_builtin_error_page_impl(WindowId id, Toggle t) override {
    return on(id, [t](NativeWindow& w) { w.set_builtin_error_page(t == Toggle::On); });
  }

 private:
  static constexpr std::string_view NO_DISPLAY_TEXT = "cannot open a display for the application's windows";
  static constexpr std::string_view LOOP_ENDED_TEXT = "the main loop has ended: no new window";

  // On the main thread, once the loop has ended. Windows go without
  // reports: their host is ending too.
  void release_native_objects() {
    // This does not come back into retire() while the map is being cleared, because a NativeWindow
    // disconnects its signal handlers before it destroys its GTK window.
    windows_.clear();
    retired_.clear();
    // A pending idle call holds a plain pointer to this backend, so it is removed here; otherwise
    // a later loop on the same context could call it after the backend is gone.
    if (reaper_) g_source_remove(std::exchange(reaper_, 0));
    context_.reset();
    if (loop_) g_main_loop_unref(std::exchange(loop_, nullptr));
    host_ = nullptr;
  }

  NativeWindow* find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Looks the window up and applies op to it, or returns an error that names the id. The
  // operations give no result, so success means only that the request was passed on.
  template <class F>
  Result on(WindowId id, F&& op) {
    NativeWindow* w = find(id);
    if (!w) return std::unexpected(no_window_text(id));
    // op may destroy the window: close() makes GTK emit "destroy", which runs retire() before op
    // returns. The pointer stays valid because retire() moves the object to another list and
    // leaves the freeing to the loop.
    op(*w);
    return {};
  }

  // The steps have an order: the relay text must be ready before a window is made, and the
  // sandbox, download handling, app scheme and certificate are set on the context before a web
  // view uses it.
  void start() {
    relay_script_ = relay_script();
    context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
    confine_web_process();
    handle_downloads(context_.get());
    webkit_web_context_register_uri_scheme(context_.get(), std::string(APP_SCHEME).c_str(), &on_scheme_request, this,
                                           nullptr);
    if (!trusted_certificate_.empty()) trust_extra_certificate();
  }

  // Page content runs in WebKit's sandbox (bubblewrap namespaces and a
  // seccomp filter), as the other platforms' web views run their
  // renderers. It can only be set before the first web view exists.
  void confine_web_process() { webkit_web_context_set_sandbox_enabled(context_.get(), TRUE); }

  // The certificate of the options (the loopback servers of the tests use
  // one), trusted for the two loopback host names only; TLS errors are never
  // ignored.
  void trust_extra_certificate() {
    GError* raw = nullptr;
    auto certificate =
        GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(trusted_certificate_.c_str(), &raw));
    // The error is taken over only after the call, which is what fills raw. The handle may stay
    // empty, and the message below allows for that.
    GErrorPtr error(raw);
    if (!certificate)
      platform::fatal(std::string("cannot load the test certificate: ") + (error ? error->message : "?"));
    for (const char* host : {"localhost", "127.0.0.1"})
      compat::allow_tls_certificate(context_.get(), certificate.get(), host);
  }

  // Answers a request for the app's scheme. An address that does not parse, another host, an ended
  // backend or an asset the host does not have all lead to the same empty 404.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // The path stays percent-encoded: the host decodes it once.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
    std::optional<AssetResponse> asset;
    // Only the app's own host is the app's origin.
    if (uri && self->host_ && g_uri_get_host(uri) && std::string_view(g_uri_get_host(uri)) == APP_HOST) {
      // This view points into the parsed URI, so the asset is loaded before the URI is released
      // below. An address without a path asks for "/".
      std::string_view path = g_uri_get_path(uri);
      asset = self->host_->load_asset(path.empty() ? "/" : path);
    }
    if (uri) g_uri_unref(uri);
    if (!asset) {
      compat::finish_scheme_request_not_found(request);
      return;
    }
    // The bytes move to the heap because WebKit may read the body after this handler has returned.
    // The GBytes owns the vector and deletes it with its last reference, so the content is not
    // copied.
    auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytesPtr body(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
    compat::finish_scheme_request(request, body.get(), asset->mime_type.empty() ? nullptr : asset->mime_type.c_str());
  }

  // Called from the window's destroy handler: the object is still in use
  // up the stack, so it is freed from the loop.
  void retire(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Ownership moves to the waiting list before the map entry is erased. From then on the id is
    // unknown to other requests and free for a new window.
    retired_.push_back(std::move(it->second));
    windows_.erase(it);
    // One idle call serves all windows retired before it runs, so closing three in one turn
    // schedules a single cleanup.
    if (!reaper_) {
      reaper_ = g_idle_add(
          [](gpointer p) -> gboolean {
            auto* self = static_cast<GtkBackend*>(p);
            // Cleared first because this source ends when the function returns, and its id must
            // not be passed to g_source_remove later.
            self->reaper_ = 0;
            self->retired_.clear();
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }

  std::string application_id_;
  std::string trusted_certificate_;
  std::vector<std::uint8_t> default_icon_rgba_;
  WindowIcon default_icon_;

  // Atomic because other threads may ask whether they are the main one while run_impl stores the
  // id.
  std::atomic<std::thread::id> main_thread_{};
  // Bound to the default main context, the same one that loop_ runs.
  TaskQueue tasks_{g_main_context_default()};
  GMainLoop* loop_ = nullptr;
  // Empty until a quit is asked for; a value means that the loop must end or must not start.
  std::optional<int> exit_code_;
  BackendHost* host_ = nullptr;

  std::string relay_script_;
  GRef<WebKitWebContext> context_;
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
  // Destroyed windows whose objects may still be in use further up the call stack.
  std::vector<std::unique_ptr<NativeWindow>> retired_;
  guint reaper_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_backend(const BackendOptions& options) { return std::make_unique<GtkBackend>(options); }

}  // namespace dorvo::frame::gtk
