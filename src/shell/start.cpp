#include "shell/start.h"

#include "platform/url.h"

namespace dorvo::shell {

std::string app_title_for(platform::LanguageId language) {
  return std::string(platform::primary_language(language) == PRIMARY_LANGUAGE_PERSIAN ? TITLE_PERSIAN : TITLE_OTHER);
}

std::string app_title() { return app_title_for(platform::ui_language_id()); }

std::string choose_start_address(std::span<const std::string> args, std::string_view default_panel_url) {
  std::string fallback(default_panel_url);
  if (args.size() < 2) return fallback;
  const std::string& candidate = args[1];
  auto given = url::parse(candidate);
  auto builtin = url::parse(default_panel_url);
  if (!given || !builtin) return fallback;
  if (given->scheme() != "https") return fallback;
  if (!given->host() || !builtin->host() || *given->host() != *builtin->host()) return fallback;
  return candidate;
}

std::expected<void, std::string> set_webkit_switches() {
  for (std::string_view name : {WEBKIT_DMABUF_SWITCH, WEBKIT_COMPOSITING_SWITCH}) {
    if (auto set = platform::set_env_if_absent(name, "1"); !set) {
      return std::unexpected("cannot set " + std::string(name) + ": " + set.error());
    }
  }
  return {};
}

}  // namespace dorvo::shell
