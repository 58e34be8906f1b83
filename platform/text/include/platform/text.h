#pragma once
// Text: joining parts into one string, and UTF-8: decoding with U+FFFD for
// ill-formed bytes, validity, UTF-16 length, and Unicode white space. The
// decoder and the white space test are inline because the URL parser and
// the pattern tokenizer call them per code point.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvo::platform {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
inline constexpr std::string_view REPLACEMENT_CHARACTER_UTF8 = "\xEF\xBF\xBD";

struct DecodedCodePoint {
  char32_t value;       // U+FFFD when the bytes are ill-formed
  std::uint8_t length;  // bytes taken: the sequence, or the ill-formed subpart
  bool well_formed;
};

// The code point that starts at `pos` (< text.size()). Ill-formed bytes read
// as U+FFFD, one for each maximal subpart of a well-formed sequence, as the
// web's UTF-8 decoder and ICU's U8_NEXT read them.
constexpr DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::uint8_t need = 0;
  char32_t value = 0;
  // Range of the second byte; the narrower ones exclude overlong forms,
  // surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  for (std::uint8_t taken = 1; taken <= need; ++taken) {
    // A byte out of range is not taken: it may start the next sequence.
    if (pos + taken >= text.size()) return {REPLACEMENT_CHARACTER, taken, false};
    const auto b = static_cast<unsigned char>(text[pos + taken]);
    if (b < lo || b > hi) return {REPLACEMENT_CHARACTER, taken, false};
    value = (value << 6) | (b & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {value, static_cast<std::uint8_t>(need + 1), true};
}

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view bytes);

// Length of the text in UTF-16 code units, or none when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// Appends `bytes` to `out` with each maximal ill-formed subpart replaced by
// U+FFFD, as decode_utf8 reads them.
void append_well_formed_utf8(std::string& out, std::string_view bytes);
std::string to_well_formed_utf8(std::string_view bytes);

// Unicode's White_Space property, 25 code points. A fixed list keeps ICU out
// of this library; the tests hold it against ICU's. U+200B and U+FEFF are
// not among them.
constexpr bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without white space at either end. Ill-formed bytes are text,
// never white space, so any input may be given.
std::string_view trim_white_space(std::string_view text);

// Joining texts (the toolchain's library has no std::format yet).
inline void append_text(std::string& out, std::string_view part) { out.append(part); }
inline void append_text(std::string& out, const char* part) { out.append(part); }
inline void append_text(std::string& out, const std::string& part) { out.append(part); }
inline void append_text(std::string& out, bool value) { out.append(value ? "true" : "false"); }
template <class T>
  requires(std::integral<T> || std::floating_point<T>) && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
void append_text(std::string& out, T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ec == std::errc{} ? end : buf);
}

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (append_text(out, parts), ...);
  return out;
}

}  // namespace dorvo::platform
