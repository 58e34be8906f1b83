#include "command/own_page.h"

#include <optional>
#include <string>
#include <string_view>

#include "config/panel_url.h"
#include "platform/url.h"

namespace dorvo::shell {
namespace {

bool own_page(std::string_view label, const std::optional<std::string>& address) {
  auto builtin = url::parse(config::default_panel_url());
  if (!builtin) return false;
  if (!address) return false;
  auto page = url::parse(*address);
  if (!page) return false;
  if (page->scheme() != "https") return false;
  // Two absent hosts count as equal, one absent host as different.
  if (page->host() != builtin->host()) return false;
  return label == "main";
}

}  // namespace

bool is_own_page(const frame::Window& window) {
  auto current = window.current_url();
  return own_page(window.label(), current ? std::optional<std::string>(std::move(*current)) : std::nullopt);
}

bool is_own_page(const frame::Invoke& call) { return own_page(call.window().label(), call.page_address()); }

}  // namespace dorvo::shell
