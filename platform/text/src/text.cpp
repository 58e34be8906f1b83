#include "platform/text.h"

#include <cstring>

namespace dorvo::platform {
namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

// Whether the 8 bytes at `pos` are all ASCII: the common case, taken a
// word at a time.
bool ascii_word_at(std::string_view s, std::size_t pos) {
  if (pos + 8 > s.size()) return false;
  std::uint64_t word;
  std::memcpy(&word, s.data() + pos, 8);
  return (word & HIGH_BITS) == 0;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length in UTF-16 code units (counted only when COUNT_UNITS), or none when
// the bytes are not valid UTF-8.
template <bool COUNT_UNITS>
std::optional<std::size_t> measure(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    if (ascii_word_at(utf8, i)) {
      i += 8;
      if constexpr (COUNT_UNITS) units += 8;
      continue;
    }
    const DecodedCodePoint cp = decode_utf8(utf8, i);
    if (!cp.well_formed) return std::nullopt;
    if constexpr (COUNT_UNITS) units += cp.length == 4 ? 2 : 1;  // astral: a surrogate pair
    i += cp.length;
  }
  return units;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return measure<false>(bytes).has_value(); }

std::optional<std::size_t> utf16_length(std::string_view utf8) { return measure<true>(utf8); }

void append_well_formed_utf8(std::string& out, std::string_view bytes) {
  // Well-formed runs are appended whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (ascii_word_at(bytes, i)) {
      i += 8;
      continue;
    }
    const DecodedCodePoint cp = decode_utf8(bytes, i);
    if (!cp.well_formed) {
      out.append(bytes.substr(run, i - run));
      out.append(REPLACEMENT_CHARACTER_UTF8);
      run = i + cp.length;
    }
    i += cp.length;
  }
  out.append(bytes.substr(run));
}

std::string to_well_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_well_formed_utf8(out, bytes);
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const DecodedCodePoint cp = decode_utf8(text, 0);
    if (!cp.well_formed || !is_white_space(cp.value)) break;
    text.remove_prefix(cp.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation,
    // at most four bytes from the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    const DecodedCodePoint cp = decode_utf8(text, start);
    if (!cp.well_formed || start + cp.length != text.size() || !is_white_space(cp.value)) break;
    text.remove_suffix(cp.length);
  }
  return text;
}

}  // namespace dorvo::platform
