// Locale names to Windows language identifiers. The app itself looks only at
// the primary language, but the sublanguages are the real ones so that the
// value means on Linux what GetUserDefaultUILanguage would give on Windows.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/os.h"

namespace dorvo::platform {
namespace {

struct LocaleEntry {
  std::string_view language;   // ISO 639, lower case
  std::string_view territory;  // ISO 3166, upper case
  std::string_view modifier;   // glibc "@modifier", lower case; "" for none
  LanguageId id;
};

// The first entry of each language is its default, used for a territory the
// table does not list and for a name without territory.
constexpr auto LOCALE_TABLE = std::to_array<LocaleEntry>({
    {"af", "ZA", "", 0x0436},
    {"am", "ET", "", 0x045E},
    {"ar", "SA", "", 0x0401},
    {"ar", "IQ", "", 0x0801},
    {"ar", "EG", "", 0x0C01},
    {"ar", "LY", "", 0x1001},
    {"ar", "DZ", "", 0x1401},
    {"ar", "MA", "", 0x1801},
    {"ar", "TN", "", 0x1C01},
    {"ar", "OM", "", 0x2001},
    {"ar", "YE", "", 0x2401},
    {"ar", "SY", "", 0x2801},
    {"ar", "JO", "", 0x2C01},
    {"ar", "LB", "", 0x3001},
    {"ar", "KW", "", 0x3401},
    {"ar", "AE", "", 0x3801},
    {"ar", "BH", "", 0x3C01},
    {"ar", "QA", "", 0x4001},
    {"as", "IN", "", 0x044D},
    {"az", "AZ", "", 0x042C},
    {"be", "BY", "", 0x0423},
    {"bg", "BG", "", 0x0402},
    {"bn", "IN", "", 0x0445},
    {"bn", "BD", "", 0x0845},
    {"bs", "BA", "", 0x141A},
    {"ca", "ES", "", 0x0403},
    {"ckb", "IQ", "", 0x0492},
    {"cs", "CZ", "", 0x0405},
    {"cy", "GB", "", 0x0452},
    {"da", "DK", "", 0x0406},
    {"de", "DE", "", 0x0407},
    {"de", "CH", "", 0x0807},
    {"de", "AT", "", 0x0C07},
    {"de", "LU", "", 0x1007},
    {"de", "LI", "", 0x1407},
    {"el", "GR", "", 0x0408},
    {"en", "US", "", 0x0409},
    {"en", "GB", "", 0x0809},
    {"en", "AU", "", 0x0C09},
    {"en", "CA", "", 0x1009},
    {"en", "NZ", "", 0x1409},
    {"en", "IE", "", 0x1809},
    {"en", "ZA", "", 0x1C09},
    {"en", "JM", "", 0x2009},
    {"en", "BZ", "", 0x2809},
    {"en", "TT", "", 0x2C09},
    {"en", "ZW", "", 0x3009},
    {"en", "PH", "", 0x3409},
    {"en", "IN", "", 0x4009},
    {"en", "MY", "", 0x4409},
    {"en", "SG", "", 0x4809},
    {"es", "ES", "", 0x0C0A},
    {"es", "MX", "", 0x080A},
    {"es", "GT", "", 0x100A},
    {"es", "CR", "", 0x140A},
    {"es", "PA", "", 0x180A},
    {"es", "DO", "", 0x1C0A},
    {"es", "VE", "", 0x200A},
    {"es", "CO", "", 0x240A},
    {"es", "PE", "", 0x280A},
    {"es", "AR", "", 0x2C0A},
    {"es", "EC", "", 0x300A},
    {"es", "CL", "", 0x340A},
    {"es", "UY", "", 0x380A},
    {"es", "PY", "", 0x3C0A},
    {"es", "BO", "", 0x400A},
    {"es", "SV", "", 0x440A},
    {"es", "HN", "", 0x480A},
    {"es", "NI", "", 0x4C0A},
    {"es", "PR", "", 0x500A},
    {"es", "US", "", 0x540A},
    {"et", "EE", "", 0x0425},
    {"eu", "ES", "", 0x042D},
    {"fa", "IR", "", 0x0429},
    {"fi", "FI", "", 0x040B},
    {"fil", "PH", "", 0x0464},
    {"fo", "FO", "", 0x0438},
    {"fr", "FR", "", 0x040C},
    {"fr", "BE", "", 0x080C},
    {"fr", "CA", "", 0x0C0C},
    {"fr", "CH", "", 0x100C},
    {"fr", "LU", "", 0x140C},
    {"fr", "MC", "", 0x180C},
    {"ga", "IE", "", 0x083C},
    {"gl", "ES", "", 0x0456},
    {"gu", "IN", "", 0x0447},
    {"ha", "NG", "", 0x0468},
    {"he", "IL", "", 0x040D},
    {"hi", "IN", "", 0x0439},
    {"hr", "HR", "", 0x041A},
    {"hr", "BA", "", 0x101A},
    {"hu", "HU", "", 0x040E},
    {"hy", "AM", "", 0x042B},
    {"id", "ID", "", 0x0421},
    {"ig", "NG", "", 0x0470},
    {"is", "IS", "", 0x040F},
    {"it", "IT", "", 0x0410},
    {"it", "CH", "", 0x0810},
    {"iw", "IL", "", 0x040D},  // the old code of Hebrew, still seen in locale names
    {"ja", "JP", "", 0x0411},
    {"ka", "GE", "", 0x0437},
    {"kk", "KZ", "", 0x043F},
    {"km", "KH", "", 0x0453},
    {"kn", "IN", "", 0x044B},
    {"ko", "KR", "", 0x0412},
    {"ky", "KG", "", 0x0440},
    {"lo", "LA", "", 0x0454},
    {"lt", "LT", "", 0x0427},
    {"lv", "LV", "", 0x0426},
    {"mk", "MK", "", 0x042F},
    {"ml", "IN", "", 0x044C},
    {"mn", "MN", "", 0x0450},
    {"mr", "IN", "", 0x044E},
    {"ms", "MY", "", 0x043E},
    {"ms", "BN", "", 0x083E},
    {"mt", "MT", "", 0x043A},
    {"nb", "NO", "", 0x0414},
    {"ne", "NP", "", 0x0461},
    {"nl", "NL", "", 0x0413},
    {"nl", "BE", "", 0x0813},
    {"nn", "NO", "", 0x0814},
    {"no", "NO", "", 0x0414},
    {"pa", "IN", "", 0x0446},
    {"pl", "PL", "", 0x0415},
    {"ps", "AF", "", 0x0463},
    {"pt", "BR", "", 0x0416},
    {"pt", "PT", "", 0x0816},
    {"ro", "RO", "", 0x0418},
    {"ru", "RU", "", 0x0419},
    {"si", "LK", "", 0x045B},
    {"sk", "SK", "", 0x041B},
    {"sl", "SI", "", 0x0424},
    {"sq", "AL", "", 0x041C},
    // glibc's sr_RS is Cyrillic; the Latin form carries the modifier.
    {"sr", "RS", "", 0x281A},
    {"sr", "RS", "latin", 0x241A},
    {"sv", "SE", "", 0x041D},
    {"sv", "FI", "", 0x081D},
    {"sw", "KE", "", 0x0441},
    {"ta", "IN", "", 0x0449},
    {"ta", "LK", "", 0x0849},
    {"te", "IN", "", 0x044A},
    {"tg", "TJ", "", 0x0428},
    {"th", "TH", "", 0x041E},
    {"tk", "TM", "", 0x0442},
    {"tr", "TR", "", 0x041F},
    {"tt", "RU", "", 0x0444},
    {"uk", "UA", "", 0x0422},
    {"ur", "PK", "", 0x0420},
    {"ur", "IN", "", 0x0820},
    // glibc's uz_UZ is Latin; the Cyrillic form carries the modifier.
    {"uz", "UZ", "", 0x0443},
    {"uz", "UZ", "cyrillic", 0x0843},
    {"vi", "VN", "", 0x042A},
    {"yo", "NG", "", 0x046A},
    {"zh", "CN", "", 0x0804},
    {"zh", "TW", "", 0x0404},
    {"zh", "HK", "", 0x0C04},
    {"zh", "SG", "", 0x1004},
    {"zh", "MO", "", 0x1404},
});

std::string transform_case(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

LanguageId language_id_from_locale(std::string_view name) {
  // language[_territory][.codeset][@modifier]; a hyphen is taken for the
  // underscore too, since people write "fa-IR" in LANG as well.
  std::string_view modifier;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string_view territory;
  if (auto sep = name.find_first_of("_-"); sep != std::string_view::npos) {
    territory = name.substr(sep + 1);
    name = name.substr(0, sep);
  }
  const std::string language = transform_case(name, ::tolower);
  const std::string region = transform_case(territory, ::toupper);
  const std::string mod = transform_case(modifier, ::tolower);

  const LocaleEntry* language_default = nullptr;
  const LocaleEntry* territory_match = nullptr;
  for (const LocaleEntry& entry : LOCALE_TABLE) {
    if (entry.language != language) continue;
    if (!language_default) language_default = &entry;
    if (entry.territory != region) continue;
    if (entry.modifier == mod) return entry.id;
    if (entry.modifier.empty() && !territory_match) territory_match = &entry;
  }
  if (territory_match) return territory_match->id;
  if (language_default) return language_default->id;
  return LANGUAGE_ID_ENGLISH_US;  // "C", "POSIX" and languages Windows has no LANGID for here
}

}  // namespace dorvo::platform
