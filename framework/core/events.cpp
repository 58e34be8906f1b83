// Application-wide events: native listeners and the page listeners that
// the event plugin registers.
#include <algorithm>
#include "platform/text.h"

#include "app_core.h"

namespace dorvo::frame {

namespace {

bool valid_event_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

bool valid_event_name(std::string_view name) { return !name.empty() && std::ranges::all_of(name, valid_event_char); }

}  // namespace

std::string invalid_event_name_text(std::string_view name) {
  return platform::cat("invalid event name `", name, "`: use letters, digits, \"-\", \"/\", \":\" and \"_\"");
}

namespace detail {

Result AppCore::emit(std::optional<std::string_view> target, std::string_view name,
                     const nlohmann::ordered_json& payload) {
  if (!valid_event_name(name)) return std::unexpected(invalid_event_name_text(name));
  if (!target) {
    std::vector<std::shared_ptr<EventListener>> listeners;
    {
      std::lock_guard lock(mutex_);
      for (const auto& l : native_listeners_)
        if (l.event == name) listeners.push_back(l.listener);
    }
    Event event{std::string(name), payload};
    for (const auto& listener : listeners) (*listener)(event);
  }
  std::optional<std::string> target_label = target ? std::optional<std::string>(*target) : std::nullopt;
  if (backend_->is_main_thread()) {
    deliver_to_pages(std::move(target_label), std::string(name), payload);
  } else {
    // Delivery is fire and forget: the emitter does not wait for the pages.
    std::weak_ptr<AppCore> weak = weak_from_this();
    backend_->post([weak, target_label = std::move(target_label), name = std::string(name), payload]() mutable {
      if (auto core = weak.lock()) core->deliver_to_pages(std::move(target_label), std::move(name), payload);
    });
  }
  return {};
}

void AppCore::deliver_to_pages(std::optional<std::string> target, std::string name, nlohmann::ordered_json payload) {
  struct Delivery {
    WindowId webview;
    std::uint64_t handler;
    ListenerId id;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : page_listeners_) {
      if (l.event != name) continue;
      if (target) {
        auto w = windows_.find(l.webview);
        if (w == windows_.end() || w->second.label != *target) continue;
      }
      deliveries.push_back({l.webview, l.handler, l.id});
    }
  }
  for (const auto& d : deliveries) {
    nlohmann::ordered_json event = {{"event", name}, {"id", d.id}, {"payload", payload}};
    // Replace, not throw, on invalid UTF-8: the payload is the app's.
    std::string script =
        platform::cat("window.__DORVO_INTERNALS__&&window.__DORVO_INTERNALS__.dispatch_event(", d.handler, ",",
                      event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), ");");
    (void)backend_->eval(d.webview, script);  // a page that went away misses the event
  }
}

std::expected<ListenerId, std::string> AppCore::listen(std::string_view name, EventListener listener) {
  if (!valid_event_name(name)) return std::unexpected(invalid_event_name_text(name));
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_id_++;
  native_listeners_.push_back({id, std::string(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void AppCore::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(native_listeners_, [&](const NativeListener& l) { return l.id == id; });
}

std::expected<ListenerId, std::string> AppCore::listen_page(WindowId webview, std::string_view name,
                                                            std::uint64_t handler) {
  if (!valid_event_name(name)) return std::unexpected(invalid_event_name_text(name));
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_id_++;
  page_listeners_.push_back({id, std::string(name), webview, handler});
  return id;
}

void AppCore::on_document_committed(WindowId webview) {
  // Page listeners belong to the document that registered them: the next
  // document numbers its handlers afresh and must not get the old ones'
  // events.
  std::lock_guard lock(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.webview == webview; });
}

void AppCore::unlisten_page(WindowId webview, std::string_view name, ListenerId id) {
  std::lock_guard lock(mutex_);
  // Only the web view's own listener goes: a page cannot remove another's.
  std::erase_if(page_listeners_,
                [&](const PageListener& l) { return l.id == id && l.webview == webview && l.event == name; });
}

}  // namespace detail
}  // namespace dorvo::frame
