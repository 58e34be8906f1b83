// plugin:event — page listeners and page-sent events.
#include "table_plugin.h"

namespace dorvo::frame::detail {

namespace {

// Handles the page's requests to register, drop and send events. Each handler reads its arguments
// in order and, at the first one that fails, rejects the call with that error and returns, so the
// app is reached only with complete arguments. Listeners are registered and removed under the
// calling window's id: listen resolves with the id the core gave out, and unlisten hands its
// eventId back with the same window id and event name.
void listen(Invoke& invoke) {
  auto event = invoke.arg<std::string>("event");
  if (!event) return invoke.reject(event.error());
  auto handler = invoke.arg<std::uint64_t>("handler");
  if (!handler) return invoke.reject(handler.error());
  auto core = invoke.app().core();
  if (!core) return invoke.reject(std::string(APP_ENDED_TEXT));
  auto id = core->listen_page(invoke.window().id(), *event, *handler);
  if (!id) return invoke.reject(id.error());
  invoke.resolve(*id);
}

void unlisten(Invoke& invoke) {
  auto event = invoke.arg<std::string>("event");
  if (!event) return invoke.reject(event.error());
  auto id = invoke.arg<std::uint64_t>("eventId");
  if (!id) return invoke.reject(id.error());
  // With no core left the removal is skipped and the call still resolves with null, whereas listen
  // rejects in that state.
  if (auto core = invoke.app().core()) core->unlisten_page(invoke.window().id(), *event, *id);
  invoke.resolve(nullptr);
}

void emit(Invoke& invoke) {
  auto event = invoke.arg<std::string>("event");
  if (!event) return invoke.reject(event.error());
  // Two layers: the outer result fails on an unreadable argument, the inner optional is empty when
  // there is no payload, and value_or then sends JSON null.
  auto payload = invoke.arg<std::optional<nlohmann::json>>("payload");
  if (!payload) return invoke.reject(payload.error());
  auto sent = invoke.app().emit(*event, payload->value_or(nullptr));
  if (!sent) return invoke.reject(sent.error());
  invoke.resolve(nullptr);
}

void emit_to(Invoke& invoke) {
  auto target = invoke.arg<std::string>("target");
  if (!target) return invoke.reject(target.error());
  auto event = invoke.arg<std::string>("event");
  if (!event) return invoke.reject(event.error());
  auto payload = invoke.arg<std::optional<nlohmann::json>>("payload");
  if (!payload) return invoke.reject(payload.error());
  auto sent = invoke.app().emit_to(*target, *event, payload->value_or(nullptr));
  if (!sent) return invoke.reject(sent.error());
  invoke.resolve(nullptr);
}

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() {
  return std::make_unique<TablePlugin>("event", TablePlugin::Table{
                                                    {"listen", listen},
                                                    {"unlisten", unlisten},
                                                    {"emit", emit},
                                                    {"emit_to", emit_to},
                                                });
}

}  // namespace dorvo::frame::detail
