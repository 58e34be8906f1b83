// UTF-8 helpers: the pattern algorithms walk code points, and every input
// string is first made well formed, as a USVString conversion would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvo::urlpattern::detail {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct DecodedCodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the input
};

// The code point that starts at `pos` (< s.size()). An ill-formed sequence
// reads as U+FFFD, one byte long.
DecodedCodePoint decode_utf8(std::string_view s, std::size_t pos);

// `s` with every ill-formed byte replaced by U+FFFD.
std::string to_well_formed(std::string_view s);

// Removes ASCII tab and newline, as the URL parser does before any state.
std::string strip_tab_and_newline(std::string_view s);

}  // namespace dorvo::urlpattern::detail
