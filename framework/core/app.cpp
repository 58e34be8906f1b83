// App, AppBuilder and the core's bookkeeping of windows and managed values.
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include "platform/text.h"

#include "app_core.h"
#include "framework/page_api.h"
#include "framework/runtime.h"
#include "invoke_key.h"
#include "platform/fatal.h"
#include "platform/url.h"

namespace dorvo::frame {

namespace {

bool valid_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

bool valid_label(std::string_view label) { return !label.empty() && std::ranges::all_of(label, valid_label_char); }

std::string_view mime_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},   {".htm", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".gif", "image/gif"},      {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"},        {".woff2", "font/woff2"},   {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".wasm", "application/wasm"},
  };
  for (auto [ext, type] : TYPES)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The application's runtime. An idle one ends at once with its last owner
// (normally the core, as the application ends). The ending thread never
// waits for tasks at work, and one of the runtime's own threads (a task
// that held it last) cannot join the pools: then a thread of its own waits
// for the tasks and frees it.
std::shared_ptr<Runtime> make_app_runtime() {
  return std::shared_ptr<Runtime>(new Runtime(), [](Runtime* runtime) {
    if (runtime->tasks_at_work() == 0 && !runtime->running_in_this_thread()) {
      delete runtime;
      return;
    }
    try {
      std::thread([runtime] {
        runtime->wait_for_tasks();
        delete runtime;
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to wait on: the runtime stays, as a program's end would
      // leave it anyway.
      std::fprintf(stderr, "the ended application's runtime is left running: %s\n", e.what());
    }
  });
}

constexpr std::string_view SETUP_FAILED_PREFIX = "the app's setup hook failed: ";
constexpr std::string_view RUN_TWICE_TEXT = "App::run called twice";
constexpr std::string_view INVALID_ADDRESS_PREFIX = "invalid window address: ";

}  // namespace

std::string window_gone_text(std::string_view label) { return platform::cat("window `", label, "` no longer exists"); }

std::string window_label_in_use_text(std::string_view label) {
  return platform::cat("a window with the label `", label, "` already exists");
}

std::string invalid_window_label_text(std::string_view label) {
  return platform::cat("invalid window label `", label, "`: use letters, digits, \"-\", \"/\", \":\" and \"_\"");
}

namespace detail {

std::string window_not_found_text(std::string_view label) { return platform::cat("window `", label, "` not found"); }

AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend, SetupHook setup, CommandHandler handler)
    : info_(std::make_shared<AppInfo>()),
      runtime_(make_app_runtime()),
      backend_(std::move(backend)),
      setup_(std::move(setup)),
      handler_(std::move(handler)) {
  if (!backend_) platform::fatal("AppBuilder::build: no backend");
  info_->context = std::move(context);
  info_->config = std::make_shared<const Config>(info_->context.config);
  info_->invoke_key = make_invoke_key();
  for (const std::string& script : info_->context.page_scripts)
    page_scripts_.push_back(fill_invoke_key(script, info_->invoke_key));
  // The tray is left out on purpose: the apps built on this framework have
  // none, and its commands answer "plugin tray not found".
  std::unique_ptr<Plugin> plugins[] = {
      make_app_plugin(),         make_event_plugin(),      make_window_plugin(),     make_webview_plugin(),
      make_stub_plugin("image"), make_stub_plugin("menu"), make_stub_plugin("path"), make_stub_plugin("resources"),
  };
  for (auto& plugin : plugins) {
    std::string name(plugin->name());
    plugins_.emplace(std::move(name), std::move(plugin));
  }
}

AppCore::~AppCore() = default;

std::expected<int, std::string> AppCore::run() {
  if (ran_.exchange(true)) platform::fatal(RUN_TWICE_TEXT);
  auto code = backend_->run(*this);
  loop_ended_.store(true, std::memory_order_release);
  return code;
}

void AppCore::on_ready() {
  if (info_->context.assets) {
    App self = app();
    info_->context.assets->setup(self);
  }
  if (!setup_) return;
  SetupHook hook = std::move(setup_);
  App self = app();
  if (auto done = hook(self); !done) platform::fatal(platform::cat(SETUP_FAILED_PREFIX, done.error()));
}

Window AppCore::handle(WindowId id, const std::string& label) const {
  return Window(std::const_pointer_cast<AppCore>(shared_from_this()), id, label);
}

std::expected<Window, std::string> AppCore::create_window(WindowOptions options) {
  if (!valid_label(options.label)) return std::unexpected(invalid_window_label_text(options.label));
  NativeWindowSpec spec;
  if (options.address.kind == WindowAddress::Kind::External) {
    auto parsed = url::parse(options.address.value);
    if (!parsed) return std::unexpected(platform::cat(INVALID_ADDRESS_PREFIX, parsed.error().reason));
    spec.url = parsed->href();
  } else {
    std::string_view path = options.address.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    spec.url = platform::cat(APP_SCHEME, "://", APP_HOST, "/", path);
  }
  std::vector<std::string> scripts = page_scripts_;
  for (std::string& script : options.init_scripts) scripts.push_back(std::move(script));
  options.init_scripts = std::move(scripts);
  spec.invoke_key = info_->invoke_key;
  spec.icon = info_->context.default_icon;
  std::string label = options.label;
  spec.options = std::move(options);

  WindowId id = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, record] : windows_)
      if (record.label == label) return std::unexpected(window_label_in_use_text(label));
    id = next_window_id_++;
    // Recorded first: the backend may report events while it creates.
    windows_.emplace(id, WindowRecord{label, {}, {}});
  }
  if (auto created = backend_->create_window(id, spec); !created) {
    std::lock_guard lock(mutex_);
    windows_.erase(id);
    return std::unexpected(std::move(created.error()));
  }
  return handle(id, label);
}

std::optional<Window> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, record] : windows_)
    if (record.label == label) return handle(id, record.label);
  return std::nullopt;
}

std::optional<Window> AppCore::find_window(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return handle(id, it->second.label);
}

std::vector<Window> AppCore::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<Window> out;
  for (const auto& [id, record] : windows_) out.push_back(handle(id, record.label));
  return out;
}

bool AppCore::window_alive(WindowId id) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(id);
}

bool AppCore::add_event_listener(WindowId id, WindowEventListener listener) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return false;
  it->second.event_listeners.push_back(std::move(listener));
  return true;
}

bool AppCore::add_navigation_listener(WindowId id, NavigationListener listener) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return false;
  it->second.navigation_listeners.push_back(std::move(listener));
  return true;
}

void AppCore::on_window_event(WindowId window, const WindowEvent& event) {
  std::vector<WindowEventListener> listeners;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    listeners = it->second.event_listeners;
  }
  // Called without the lock: listeners use the window and the app freely.
  for (auto& listener : listeners) listener(event);
  if (event.kind != WindowEvent::Kind::Destroyed) return;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
    std::erase_if(page_listeners_, [&](const PageListener& l) { return l.webview == window; });
    last = windows_.empty();
  }
  if (last) backend_->quit(0);
}

void AppCore::on_navigation_completed(WindowId window, const NavigationResult& result) {
  std::vector<NavigationListener> listeners;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    listeners = it->second.navigation_listeners;
  }
  for (auto& listener : listeners) listener(result);
}

std::optional<AssetResponse> AppCore::load_asset(std::string_view path) {
  const auto& assets = info_->context.assets;
  if (!assets) return std::nullopt;
  std::string key = percent_decode(path);
  if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
  if (key == "/") key = "/index.html";
  auto bytes = assets->get(key);
  if (!bytes) return std::nullopt;
  return AssetResponse{std::move(*bytes), std::string(mime_type_of(key))};
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  return managed_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = managed_.find(type);
  return it == managed_.end() ? nullptr : it->second;
}

}  // namespace detail

// ---- App ----
//
// Every operation takes the core for the moment of the call only.

App::App(std::shared_ptr<detail::AppCore> owner) : core_(owner), info_(owner->info()), owner_(std::move(owner)) {}
App::App(std::weak_ptr<detail::AppCore> core, std::shared_ptr<const detail::AppInfo> info)
    : core_(std::move(core)), info_(std::move(info)) {}
App::App(const App& other) : core_(other.core_), info_(other.info_) {}
App& App::operator=(const App& other) {
  if (this == &other) return *this;
  core_ = other.core_;
  info_ = other.info_;
  owner_.reset();
  return *this;
}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

std::expected<int, std::string> App::run() {
  // Held by the loop's own thread for the whole run.
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  return core->run();
}

void App::exit(int exit_code) const {
  if (auto core = core_.lock()) core->backend().quit(exit_code);
}

bool App::loop_ended() const {
  auto core = core_.lock();
  return !core || core->loop_ended();
}

std::optional<Window> App::get_window(std::string_view label) const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  return core->find_window(label);
}

std::vector<Window> App::windows() const {
  auto core = core_.lock();
  if (!core) return {};
  return core->windows();
}

std::expected<Window, std::string> App::create_window(WindowOptions options) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  // The posted operation holds no core of its own: one the loop drops unrun
  // is destroyed on this thread.
  std::weak_ptr<detail::AppCore> weak = core_;
  return detail::run_on_main<Window>(core->backend(),
                                     [weak,
                                      options = std::move(options)]() mutable -> std::expected<Window, std::string> {
                                       auto core = weak.lock();
                                       if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
                                       return core->create_window(std::move(options));
                                     });
}

std::shared_ptr<Runtime> App::runtime() const {
  auto core = core_.lock();
  return core ? core->runtime() : nullptr;
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  auto core = core_.lock();
  return core && core->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  auto core = core_.lock();
  return core ? core->state(type) : nullptr;
}

Result App::emit(std::string_view name, const nlohmann::ordered_json& payload) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  return core->emit(std::nullopt, name, payload);
}

Result App::emit_to(std::string_view target, std::string_view name, const nlohmann::ordered_json& payload) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  return core->emit(target, name, payload);
}

std::expected<ListenerId, std::string> App::listen(std::string_view name, EventListener listener) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(APP_ENDED_TEXT));
  return core->listen(name, std::move(listener));
}

void App::unlisten(ListenerId id) const {
  if (auto core = core_.lock()) core->unlisten(id);
}

const Config& App::config() const { return *info_->config; }
std::shared_ptr<const Config> App::shared_config() const { return info_->config; }
const PackageInfo& App::package_info() const { return info_->context.package; }
const AssetSource* App::assets() const { return info_->context.assets.get(); }
const std::string& App::invoke_key() const { return info_->invoke_key; }

// ---- AppBuilder ----

struct AppBuilder::Parts {
  AppContext context;
  SetupHook setup;
  CommandHandler handler;
};

AppBuilder::AppBuilder(AppContext context) : parts_(std::make_unique<Parts>(Parts{std::move(context), {}, {}})) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

App AppBuilder::build(std::unique_ptr<Backend> backend) {
  Parts parts = std::move(*parts_);
  return App(std::make_shared<detail::AppCore>(std::move(parts.context), std::move(backend), std::move(parts.setup),
                                               std::move(parts.handler)));
}

}  // namespace dorvo::frame
