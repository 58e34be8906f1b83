#include "platform/os.h"

namespace dorvo::platform {

LanguageId ui_language_id() {
  // The precedence of the C library for message texts, without GNU LANGUAGE:
  // the first of these that is set and not empty names the locale.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = get_env(variable); value && !value->empty()) {
      return language_id_from_locale(*value);
    }
  }
  return LANGUAGE_ID_ENGLISH_US;
}

}  // namespace dorvo::platform
