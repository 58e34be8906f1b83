// The invoke pipeline: key check, permission check, routing, one reply.
#include "platform/text.h"

#include "app_core.h"
#include "page_message.h"
#include "platform/url.h"

namespace dorvo::frame {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";
constexpr std::string_view COMMAND_FAILED_PREFIX = "command failed: ";
constexpr std::string_view UNKNOWN_EXCEPTION_TEXT = "unknown error";

// Local only for the app's own content, which this backend serves under
// the app scheme alone. An http(s) page is remote whatever its host:
// "dorvo.localhost" is loopback, where any local user may listen.
CallOrigin call_origin_of(std::string_view address) {
  auto parsed = url::parse(address);
  // Unparsable: remote with no address, which no remote grant matches.
  if (!parsed) return CallOrigin{CallOrigin::Kind::Remote, std::nullopt};
  const auto& host = parsed->host();
  const std::string& scheme = parsed->scheme();
  if (host && scheme == APP_SCHEME && *host == APP_HOST) return CallOrigin::local();
  return CallOrigin::remote(std::move(*parsed));
}

}  // namespace

std::string command_failed_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return platform::cat(COMMAND_FAILED_PREFIX, e.what());
  } catch (...) {
    return platform::cat(COMMAND_FAILED_PREFIX, UNKNOWN_EXCEPTION_TEXT);
  }
}

// ---- Reply ----

Reply::Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

void Reply::resolve(nlohmann::json value) const { answer(PageReply(std::move(value))); }

void Reply::reject(std::string text) const { answer(std::unexpected(std::move(text))); }

void Reply::answer(PageReply reply) const { state_->answer(std::move(reply)); }

bool Reply::answered() const { return state_->answered.load(std::memory_order_acquire); }

Invoke::Invoke(Parts parts) : parts_(std::make_shared<const Parts>(std::move(parts))) {}

namespace detail {

void ReplyState::answer(PageReply reply) {
  if (answered.exchange(true, std::memory_order_acq_rel)) return;  // the first answer wins
  auto app = core.lock();
  if (!app) return;
  auto deliver = [](const std::shared_ptr<AppCore>& app, ReplyState& state, PageReply reply) {
    // A window that is gone takes no answer.
    if (state.sink && app->window_alive(state.window)) state.sink(std::move(reply));
    state.sink = nullptr;
  };
  if (app->backend().is_main_thread()) {
    deliver(app, *this, std::move(reply));
    return;
  }
  // The posted answer holds no core of its own: one the loop drops unrun is
  // destroyed on this thread.
  app->backend().post([self = shared_from_this(), reply = std::move(reply), deliver]() mutable {
    if (auto app = self->core.lock()) deliver(app, *self, std::move(reply));
  });
}

ReplyState::~ReplyState() {
  if (!sink) return;
  // The sink belongs to the toolkit: let it go on the main thread.
  if (auto app = core.lock(); app && !app->backend().is_main_thread())
    app->backend().post([sink = std::move(sink)]() mutable { sink = nullptr; });
}

void AppCore::on_page_message(WindowId window, PageMessageText text, ReplySink sink) {
  auto message = parse_page_message(text, info_->invoke_key);
  if (!message) {
    if (message.error()) sink(std::unexpected(std::move(*message.error())));
    return;  // not keyed: no answer at all
  }
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    label = it->second.label;
  }
  // Read once: the check and the handler see the same page.
  std::optional<std::string> address;
  if (auto current = backend_->current_url(window)) address = std::move(*current);
  const std::string& key = message->cmd;
  bool is_plugin = key.starts_with(PLUGIN_PREFIX);
  const GrantTable& grants = info_->context.authority.grants;
  if (is_plugin || grants.checks_app_commands) {
    auto origin = call_origin(window, address);
    // One web view per window, labelled like its window.
    if (!is_granted(grants, key, label, label, *origin)) {
      sink(std::unexpected(refused_text(key)));
      return;
    }
  }
  route(std::move(message->cmd), std::move(message->body), std::move(message->long_strings), window, label,
        std::move(address), std::move(sink));
}

std::shared_ptr<const CallOrigin> AppCore::call_origin(WindowId window, const std::optional<std::string>& address) {
  // No address: remote with none, which no remote grant matches.
  static const auto NO_ADDRESS = std::make_shared<const CallOrigin>(CallOrigin{CallOrigin::Kind::Remote, std::nullopt});
  if (!address) return NO_ADDRESS;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end() && it->second.origin && it->second.origin_address == *address) return it->second.origin;
  }
  auto origin = std::make_shared<const CallOrigin>(call_origin_of(*address));
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(window); it != windows_.end()) {
    it->second.origin_address = *address;
    it->second.origin = origin;
  }
  return origin;
}

void AppCore::route(std::string key, InvokeBody body, std::shared_ptr<LongStrings> long_strings, WindowId window,
                    const std::string& label, std::optional<std::string> address, ReplySink sink) {
  Reply reply(std::make_shared<ReplyState>(weak_from_this(), window, std::move(sink)));
  std::string command = key;
  Plugin* plugin = nullptr;
  if (key.starts_with(PLUGIN_PREFIX)) {
    std::string_view rest = std::string_view(key).substr(PLUGIN_PREFIX.size());
    auto bar = rest.find('|');
    std::string_view plugin_name = rest.substr(0, bar);
    command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
    auto it = plugins_.find(plugin_name);
    if (it == plugins_.end()) {
      reply.reject(plugin_not_found_text(plugin_name));
      return;
    }
    plugin = it->second.get();
  }
  Invoke invoke(Invoke::Parts{std::move(key), command, std::move(body), handle(window, label), app(), reply,
                              std::move(address), std::move(long_strings)});
  bool handled = false;
  try {
    handled = plugin ? plugin->handle(invoke) : (handler_ && handler_(invoke));
  } catch (...) {
    // A throwing handler must not take the main loop down with it.
    reply.reject(command_failed_text(std::current_exception()));
    return;
  }
  if (!handled) reply.reject(command_not_found_text(command));
}

}  // namespace detail
}  // namespace dorvo::frame
