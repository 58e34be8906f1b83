/*
 * Decodes UTF-8 one code point at a time and builds on that to repair strings, with a separate
 * filter for tabs and line breaks.
 */
#include "utf8.h"

namespace dorvo::urlpattern::detail {

DecodedCodePoint decode_utf8(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so neither
  // is a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return {REPLACEMENT_CHARACTER, 1};
  }
  if (pos + length > s.size()) return {REPLACEMENT_CHARACTER, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {REPLACEMENT_CHARACTER, 1};
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    // Length 1 makes the caller resume at the very next byte.
    return {REPLACEMENT_CHARACTER, 1};
  }
  return {value, length};
}

std::string to_well_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const DecodedCodePoint cp = decode_utf8(s, pos);
    // A genuine U+FFFD in the input has length 3, so length 1 marks an ill-formed byte.
    if (cp.value == REPLACEMENT_CHARACTER && cp.length == 1 && static_cast<unsigned char>(s[pos]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

std::string strip_tab_and_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace dorvo::urlpattern::detail
