// Byte classes and percent-encoding shared by the parser and the host code.
// Everything works on UTF-8 bytes: all the code points the URL Standard
// treats specially are ASCII, and every encode set holds all non-ASCII code
// points, so encoding a code point is encoding each of its UTF-8 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace dorvo::url::detail {

constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

constexpr int hex_value(unsigned char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// One bit per encode set, indexed by byte.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  auto bit = [](EncodeSet s) { return static_cast<std::uint8_t>(1u << static_cast<int>(s)); };
  auto add = [&](EncodeSet s, std::string_view chars) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= bit(s);
  };
  // Each set holds the one before it, in this order.
  constexpr EncodeSet order[] = {EncodeSet::C0Control,    EncodeSet::Fragment,      EncodeSet::Query,
                                 EncodeSet::SpecialQuery, EncodeSet::Path,          EncodeSet::Userinfo,
                                 EncodeSet::Component,    EncodeSet::FormUrlencoded};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) {
      for (EncodeSet s : order) table[c] |= bit(s);
    }
  }
  add(EncodeSet::Fragment, " \"<>`");
  for (EncodeSet s : {EncodeSet::Query, EncodeSet::SpecialQuery, EncodeSet::Path, EncodeSet::Userinfo,
                      EncodeSet::Component, EncodeSet::FormUrlencoded}) {
    add(s, " \"#<>");
  }
  // The special-query set is the query set plus "'", but the path set does
  // not hold "'": the sets branch here rather than nest.
  add(EncodeSet::SpecialQuery, "'");
  for (EncodeSet s : {EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded}) {
    add(s, "?^`{}");
  }
  for (EncodeSet s : {EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded}) {
    add(s, "/:;=@[\\]|");
  }
  for (EncodeSet s : {EncodeSet::Component, EncodeSet::FormUrlencoded}) {
    add(s, "$%&+,");
  }
  add(EncodeSet::FormUrlencoded, "!'()~");
  return table;
}

inline constexpr std::array<std::uint8_t, 256> ENCODE_TABLE = make_encode_table();

constexpr bool in_encode_set(unsigned char c, EncodeSet set) { return (ENCODE_TABLE[c] >> static_cast<int>(set)) & 1u; }

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const char triple[3] = {'%', HEX[c >> 4], HEX[c & 0xF]};
  out.append(triple, 3);
}

// One byte of valid UTF-8 through an encode set (form encoding's space-as-plus
// is left to the public function; the parser never uses that set).
inline void encode_byte(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    append_percent_encoded_byte(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends `in` encoded; `in` must be valid UTF-8. Runs that need no
// encoding are copied in one piece.
inline void encode_bytes(std::string& out, std::string_view in, EncodeSet set) {
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t j = i;
    while (j < in.size() && !in_encode_set(static_cast<unsigned char>(in[j]), set)) ++j;
    out.append(in.data() + i, j - i);
    if (j == in.size()) break;
    append_percent_encoded_byte(out, static_cast<unsigned char>(in[j]));
    i = j + 1;
  }
}

}  // namespace dorvo::url::detail
