// The application: built once from an AppContext, a setup hook and one
// command handler; runs the backend's main loop; owns the windows, the
// managed values and the event listeners.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/backend.h"
#include "framework/context.h"
#include "framework/window.h"

namespace dorvo::frame {

class Invoke;
class Runtime;  // framework/runtime.h

// The framework's own version, as the app plugin's frame_version answers.
inline constexpr std::string_view FRAMEWORK_VERSION = "0.1.0";

// Fixed texts.
std::string window_label_in_use_text(std::string_view label);  // "a window with the label `X` already exists"
std::string invalid_window_label_text(std::string_view label);
std::string invalid_event_name_text(std::string_view name);

struct Event {
  std::string name;
  nlohmann::ordered_json payload;  // members keep the order the emitter gave them
};
using EventListener = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// Returns whether it handled the call; a handled call is answered by the
// handler, at once or later, through the Invoke's reply.
using CommandHandler = std::function<bool(Invoke&)>;

namespace detail {
struct AppInfo;
}

// The application. The App that AppBuilder::build gives owns it (and so
// does the App it is moved to); every copy, and every App the framework
// hands out (to the setup hook, to commands through Invoke), is a handle
// that does not keep it alive: tasks and threads holding one never own
// the application, which ends with its owner. Cheap to copy, usable on any
// thread. On an application that has ended, operations give
// APP_ENDED_TEXT, nothing, or false; the fixed facts (config, package
// information, assets, invoke key) stay readable as long as a handle lives.
class App {
 public:
  // A handle that does not own the application.
  App(std::weak_ptr<detail::AppCore> core, std::shared_ptr<const detail::AppInfo> info);
  App(const App& other);             // a handle, also of an owning App
  App& operator=(const App& other);  // an owning App gives its ownership up
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // Runs the main loop on the calling thread until it ends: by default when
  // the last window is destroyed, or on exit(). Gives the exit code, or the
  // backend's error when the loop cannot start (no display, say).
  std::expected<int, std::string> run();
  // Ends the main loop with `exit_code`; any thread.
  void exit(int exit_code) const;
  // True once the application has ended (its owner let it go).
  bool ended() const { return core_.expired(); }
  // True once its main loop has ended (run() returned) or the application
  // has: an exit() or a posted window operation then reaches no loop (the
  // operations give LOOP_NOT_RUNNING_TEXT or APP_ENDED_TEXT).
  bool loop_ended() const;

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;  // in creation order
  // Any thread (from another thread it waits for the main loop).
  std::expected<Window, std::string> create_window(WindowOptions options) const;

  // The application's runtime (made with the application), while the
  // application lives; else nullptr. A holder keeps the runtime, not the
  // application: once the application has ended, its runtime lets the
  // tasks at work run to their end on their own and then goes, without the
  // ending thread waiting for them.
  std::shared_ptr<Runtime> runtime() const;

  // Managed values, one per type. Registering a second value of a type that
  // is managed already changes nothing and gives false.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // The managed value of type T; nullptr when none is registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // Events. Names use letters, digits, "-", "/", ":" and "_". emit reaches
  // every page listener (delivered on the main thread) and every native
  // listener (called on the emitting thread, in registration order).
  Result emit(std::string_view name, const nlohmann::ordered_json& payload) const;
  // Reaches only the page listeners of the web view labelled `target`.
  Result emit_to(std::string_view target, std::string_view name, const nlohmann::ordered_json& payload) const;
  std::expected<ListenerId, std::string> listen(std::string_view name, EventListener listener) const;
  void unlisten(ListenerId id) const;

  const Config& config() const;
  std::shared_ptr<const Config> shared_config() const;
  const PackageInfo& package_info() const;
  const AssetSource* assets() const;
  const std::string& invoke_key() const;

  // The core while the application lives, else nullptr. Held only for the
  // moment of a call: holding it keeps the application alive.
  std::shared_ptr<detail::AppCore> core() const { return core_.lock(); }

 private:
  friend class AppBuilder;
  explicit App(std::shared_ptr<detail::AppCore> owner);

  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::weak_ptr<detail::AppCore> core_;
  std::shared_ptr<const detail::AppInfo> info_;
  std::shared_ptr<detail::AppCore> owner_;  // only in the owning App
};

class AppBuilder {
 public:
  explicit AppBuilder(AppContext context);
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  // Called once, on the main thread, before the loop handles its first
  // event. A failure ends the process (an unrecoverable failure).
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);

  // Spends the builder.
  App build(std::unique_ptr<Backend> backend);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace dorvo::frame
