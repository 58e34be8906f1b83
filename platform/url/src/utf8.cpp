#include "utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dorvo::url::detail {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0 when the bytes there are
// ill-formed; `consumed` is then how many bytes one U+FFFD stands for.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      consumed = j - i;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lo || c > hi) {
      // The offending byte starts the next sequence.
      consumed = j - i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

template <bool REJECT_TAB_OR_NEWLINE>
bool check(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time, none of them below 0x0E (so no tab, LF
    // or CR), is the common case.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      const bool ascii = (word & HIGH_BITS) == 0;
      const bool low_byte = ((word - ONES * 0x0E) & ~word & HIGH_BITS) != 0;
      if (ascii && !(REJECT_TAB_OR_NEWLINE && low_byte)) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (REJECT_TAB_OR_NEWLINE && (b == '\t' || b == '\n' || b == '\r')) return false;
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(s, i, consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return check<false>(s); }

bool is_valid_utf8_without_tab_or_newline(std::string_view s) { return check<true>(s); }

void append_utf8_replacing_invalid(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_length(s, i, consumed);
    if (len == 0) {
      out.append(REPLACEMENT);
      i += consumed;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
}

}  // namespace dorvo::url::detail
