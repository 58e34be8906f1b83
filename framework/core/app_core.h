// The application's shared state behind the App and Window handles, and
// the core's side of the backend (BackendHost).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/invoke.h"
#include "platform/one_shot.h"

namespace dorvo::frame::detail {

// A built-in plugin: the commands under "plugin:NAME|...".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // False when the plugin does not know invoke.name(); otherwise the call
  // is answered through invoke.
  virtual bool handle(Invoke& invoke) = 0;
};

std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
// Registered so that their permissions lead somewhere, but they know no
// command yet.
std::unique_ptr<Plugin> make_stub_plugin(std::string_view name);

// Runs `op` on the main thread: at once when called there, else posted,
// with the caller waiting for the result. A task the loop drops unrun
// gives LOOP_NOT_RUNNING_TEXT.
template <class T>
std::expected<T, std::string> run_on_main(Backend& backend,
                                          std::move_only_function<std::expected<T, std::string>()> op) {
  using R = std::expected<T, std::string>;
  if (backend.is_main_thread()) return op();
  platform::OneShot<R> result;
  backend.post([give = result.giver(std::unexpected(std::string(LOOP_NOT_RUNNING_TEXT))),
                op = std::move(op)]() mutable { give(op()); });
  return result.wait();
}

// What an application is, fixed once it is built. App handles share it, so
// that what they give by reference outlives the application's core. It
// holds no native object: whichever thread lets it go last may free it.
struct AppInfo {
  AppContext context;
  std::shared_ptr<const Config> config;
  std::string invoke_key;
};

struct ReplyState : std::enable_shared_from_this<ReplyState> {
  ReplyState(std::weak_ptr<AppCore> core, WindowId window, ReplySink sink)
      : core(std::move(core)), window(window), sink(std::move(sink)) {}
  ~ReplyState();
  void answer(PageReply reply);

  std::weak_ptr<AppCore> core;
  WindowId window;
  ReplySink sink;  // touched on the main thread only
  std::atomic<bool> answered{false};
};

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppContext context, std::unique_ptr<Backend> backend, SetupHook setup, CommandHandler handler);
  ~AppCore() override;

  std::expected<int, std::string> run();
  // True once run() has returned.
  bool loop_ended() const { return loop_ended_.load(std::memory_order_acquire); }
  Backend& backend() { return *backend_; }
  const std::shared_ptr<Runtime>& runtime() const { return runtime_; }
  const AppContext& context() const { return info_->context; }
  const std::shared_ptr<const Config>& shared_config() const { return info_->config; }
  const std::string& invoke_key() const { return info_->invoke_key; }
  const std::shared_ptr<AppInfo>& info() const { return info_; }
  // A handle that does not own the application.
  App app() { return App(weak_from_this(), info_); }

  // ---- windows ----
  std::expected<Window, std::string> create_window(WindowOptions options);  // main thread
  std::optional<Window> find_window(std::string_view label) const;
  std::optional<Window> find_window(WindowId id) const;
  std::vector<Window> windows() const;
  bool window_alive(WindowId id) const;
  // False when the window is gone.
  bool add_event_listener(WindowId id, WindowEventListener listener);
  bool add_navigation_listener(WindowId id, NavigationListener listener);

  // ---- managed values ----
  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  // ---- events ----
  Result emit(std::optional<std::string_view> target, std::string_view name, const nlohmann::ordered_json& payload);
  std::expected<ListenerId, std::string> listen(std::string_view name, EventListener listener);
  void unlisten(ListenerId id);
  // A page listener of the web view `webview`, called back through the
  // page API's dispatch with `handler`.
  std::expected<ListenerId, std::string> listen_page(WindowId webview, std::string_view name, std::uint64_t handler);
  void unlisten_page(WindowId webview, std::string_view name, ListenerId id);

  // ---- BackendHost ----
  void on_ready() override;
  void on_page_message(WindowId window, PageMessageText text, ReplySink reply) override;
  void on_window_event(WindowId window, const WindowEvent& event) override;
  void on_navigation_completed(WindowId window, const NavigationResult& result) override;
  void on_document_committed(WindowId window) override;
  std::optional<AssetResponse> load_asset(std::string_view path) override;

 private:
  struct WindowRecord {
    std::string label;
    std::vector<WindowEventListener> event_listeners;
    std::vector<NavigationListener> navigation_listeners;
    // The origin of the last checked call's page, under the page's exact
    // address: parsing an address costs more than the rest of the check,
    // and any other address (the page navigated) is parsed afresh.
    std::string origin_address;
    std::shared_ptr<const CallOrigin> origin;
  };
  struct PageListener {
    ListenerId id;
    std::string event;
    WindowId webview;
    std::uint64_t handler;
  };
  struct NativeListener {
    ListenerId id;
    std::string event;
    std::shared_ptr<EventListener> listener;
  };

  Window handle(WindowId id, const std::string& label) const;
  void deliver_to_pages(std::optional<std::string> target, std::string name, nlohmann::ordered_json payload);
  // The origin of the page at `address`, which web view `window` shows
  // (parsed once per address and kept with the window).
  std::shared_ptr<const CallOrigin> call_origin(WindowId window, const std::optional<std::string>& address);
  void route(std::string key, InvokeBody body, std::shared_ptr<LongStrings> long_strings, WindowId window,
             const std::string& label, std::optional<std::string> address, ReplySink sink);

  std::shared_ptr<AppInfo> info_;
  std::shared_ptr<Runtime> runtime_;
  std::unique_ptr<Backend> backend_;
  SetupHook setup_;
  CommandHandler handler_;
  std::vector<std::string> page_scripts_;  // with the invoke key filled in
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
  std::atomic<bool> ran_{false};
  std::atomic<bool> loop_ended_{false};

  mutable std::mutex mutex_;  // guards everything below
  WindowId next_window_id_ = 1;
  std::map<WindowId, WindowRecord> windows_;  // ids grow, so this is creation order
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
  ListenerId next_listener_id_ = 1;
  std::vector<PageListener> page_listeners_;
  std::vector<NativeListener> native_listeners_;
};

std::string window_not_found_text(std::string_view label);  // "window `L` not found"

}  // namespace dorvo::frame::detail
