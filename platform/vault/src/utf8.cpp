#include "platform/utf8.h"

#include <cstdint>

namespace dorvo::platform {
namespace {

// Length of the well-formed sequence at the start of `s`, and whether it
// needs a surrogate pair in UTF-16; 0 when it is ill-formed. Follows the
// table of well-formed byte sequences of the Unicode Standard (3.9).
struct Sequence {
  std::size_t bytes;
  bool astral;
};

Sequence next_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {1, false};
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, false};
  }
  if (s.size() < n) return {0, false};
  if (byte(1) < lo || byte(1) > hi) return {0, false};
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, false};
  }
  return {n, n == 4};
}

// Code point of the well-formed sequence of `bytes` bytes at the start of s.
char32_t decode(std::string_view s, std::size_t bytes) {
  static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[0]) & LEAD_MASK[bytes];
  for (std::size_t i = 1; i < bytes; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Unicode's White_Space property (PropList.txt), 25 code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    const Sequence seq = next_sequence(utf8);
    if (seq.bytes == 0 || !is_white_space(decode(utf8, seq.bytes))) break;
    utf8.remove_prefix(seq.bytes);
  }
  // From the end: step back over continuation bytes to the start of the
  // last character.
  while (!utf8.empty()) {
    std::size_t start = utf8.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = utf8.substr(start);
    const Sequence seq = next_sequence(last);
    if (seq.bytes != last.size() || !is_white_space(decode(last, seq.bytes))) break;
    utf8.remove_suffix(last.size());
  }
  return utf8;
}

std::optional<std::size_t> utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  while (!utf8.empty()) {
    const Sequence seq = next_sequence(utf8);
    if (seq.bytes == 0) return std::nullopt;
    units += seq.astral ? 2 : 1;
    utf8.remove_prefix(seq.bytes);
  }
  return units;
}

bool is_valid_utf8(std::string_view bytes) { return utf16_length(bytes).has_value(); }

}  // namespace dorvo::platform
