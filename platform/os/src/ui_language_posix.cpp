#include <optional>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace dorvo::platform {

namespace {

// The locale of message texts: the first of these that is set and not
// empty; "C" when none is.
std::string messages_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = get_env(variable); value && !value->empty()) return *value;
  }
  return "C";
}

// The first non-empty entry of GNU LANGUAGE's colon-separated list.
std::optional<std::string> first_language() {
  auto list = get_env("LANGUAGE");
  if (!list) return std::nullopt;
  std::string_view rest = *list;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) return std::string(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

LanguageId ui_language_id() {
  // The C library's order for message texts: LANGUAGE comes first, except
  // in the C locale, whose texts stay its own (POSIX is the same locale).
  std::string locale = messages_locale();
  if (locale != "C" && locale != "POSIX") {
    if (auto language = first_language()) return language_id_from_locale(*language);
  }
  return language_id_from_locale(locale);
}

}  // namespace dorvo::platform
