#include "init_script.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

extern const unsigned char DORVO_BRIDGE_JS[];
extern const std::size_t DORVO_BRIDGE_JS_size;

namespace dorvo::shell {
namespace {

// Written as \u{...}: controls and the characters a reader cannot see, and
// combining marks, which would otherwise attach themselves to the quote.
bool needs_code_point_escape(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:       // U+2028 ends a line in older script parsers
    case U_PARAGRAPH_SEPARATOR:  // U+2029 likewise
      return true;
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// \u{hex}: lower-case hexadecimal without leading zeros.
void append_code_point_escape(std::string& out, std::uint32_t c) {
  static constexpr char HEX[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = HEX[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

bool is_ascii_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

std::string_view bridge_script() { return {reinterpret_cast<const char*>(DORVO_BRIDGE_JS), DORVO_BRIDGE_JS_size}; }

std::string quote_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const platform::DecodedCodePoint c = platform::decode_utf8(text, i);
    i += c.length;
    switch (c.value) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      // An HTML parser ends a script element at "</script" and changes state at
      // "<!--" inside one; with "<" escaped neither can occur in the literal.
      case '<': out += "\\u003C"; continue;
      case 0:
        // "\0" followed by a digit would be a legacy octal escape (another
        // value, and an error in strict code).
        out += (i < text.size() && is_ascii_digit(static_cast<std::uint8_t>(text[i]))) ? "\\u{0}" : "\\0";
        continue;
      default: break;
    }
    if (!c.well_formed) {
      out += platform::REPLACEMENT_CHARACTER_UTF8;  // one per maximal ill-formed subpart, as the web's decoder does
    } else if (needs_code_point_escape(static_cast<UChar32>(c.value))) {
      append_code_point_escape(out, c.value);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string main_init_script(std::string_view panel_url, std::string_view boot_lang) {
  const std::string_view bridge = bridge_script();
  std::string script;
  script.reserve(panel_url.size() + boot_lang.size() + bridge.size() + 64);
  script += "window.__DV_PANEL_URL=";
  script += quote_js_string(panel_url);
  script += ";\nwindow.__DV_BOOT_LANG=";
  script += quote_js_string(boot_lang);
  script += ";\n";
  script += bridge;
  return script;
}

std::string child_init_script(std::string_view panel_url) {
  const std::string_view bridge = bridge_script();
  std::string script;
  script.reserve(panel_url.size() + bridge.size() + 32);
  script += "window.__DV_PANEL_URL=";
  script += quote_js_string(panel_url);
  script += ";\n";
  script += bridge;
  return script;
}

}  // namespace dorvo::shell
