#pragma once
// Facts about the operating system and the running process: user interface
// language, temporary folder, own executable, environment variables.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvo::platform {

// A Windows language identifier (LANGID): primary language in the low 10 bits,
// sublanguage in the high 6 bits.
using LanguageId = std::uint16_t;

inline constexpr LanguageId LANGUAGE_ID_ENGLISH_US = 0x0409;

constexpr std::uint16_t primary_language(LanguageId id) { return id & 0x3ff; }

// The user's interface language. Windows asks the system; Linux follows the C
// library's order for message texts: the first entry of LANGUAGE, unless the
// locale (the first non-empty of LC_ALL, LC_MESSAGES and LANG) is "C" or
// "POSIX" or none is set; else that locale. English US for "C" and "POSIX",
// and for a language the table does not know.
LanguageId ui_language_id();

// The locale-name half of ui_language_id(): "fa_IR.UTF-8" -> 0x0429,
// "ar_EG" -> 0x0C01, "sr_RS@latin" -> 0x241A. The language code is compared
// without regard to case; an unknown territory gives the language's default.
LanguageId language_id_from_locale(std::string_view locale_name);

// The folder for temporary files, absolute: TMPDIR when set and non-empty,
// else /tmp. The folder is not created or checked.
std::filesystem::path temp_dir();

// The path of the running program's executable file, or the system's error
// text. After the file was replaced by rename (an in-place update) it is the
// path of the file now at that place; inside an AppImage, the AppImage file.
std::expected<std::filesystem::path, std::string> own_executable_path();

// The value of an environment variable; nullopt when it is not present (a
// present empty value is ""). Like getenv, not safe against a concurrent set.
std::optional<std::string> get_env(std::string_view name);

// Sets the variable to value only when it is not present at all; a present
// value, also an empty one, is kept. Fails with the system's error text.
std::expected<void, std::string> set_env_if_absent(std::string_view name, std::string_view value);

}  // namespace dorvo::platform
