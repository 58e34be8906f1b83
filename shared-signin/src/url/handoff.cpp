#include "url/handoff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace dorvo::signin {
namespace {

constexpr std::string_view SCHEME_SEPARATOR = "://";

// Unicode White_Space, the set that trimming drops.
constexpr std::array<char32_t, 25> WHITE_SPACE = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) {
  return std::find(WHITE_SPACE.begin(), WHITE_SPACE.end(), c) != WHITE_SPACE.end();
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence that starts at `at` and its code
// point; none for a malformed one, which trimming treats as text.
std::optional<std::pair<std::size_t, char32_t>> decode_at(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t length = 0;
  char32_t c = 0;
  if (b0 < 0x80) return std::pair<std::size_t, char32_t>{1, b0};
  if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; c = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { length = 3; c = b0 & 0x0F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { length = 4; c = b0 & 0x07; }
  else return std::nullopt;
  if (at + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if (!is_continuation(b)) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair<std::size_t, char32_t>{length, c};
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto ch = decode_at(s, 0);
    if (!ch || !is_white_space(ch->second)) break;
    s.remove_prefix(ch->first);
  }
  while (!s.empty()) {
    // The last character starts at the last byte that is not a continuation.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    const auto ch = decode_at(s, start);
    if (!ch || start + ch->first != s.size() || !is_white_space(ch->second)) break;
    s.remove_suffix(ch->first);
  }
  return s;
}

bool is_unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(b)) {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

std::string handoff_url(std::string_view ticket, std::string_view next, std::string_view api_base) {
  std::string url(api_base);
  url += HANDOFF_PATH;
  url += percent_encode_component(ticket);
  url += HANDOFF_NEXT;
  url += percent_encode_component(next);
  return url;
}

std::string next_path(std::string_view address) {
  std::string_view rest = trim_white_space(address);
  if (const auto sep = rest.find(SCHEME_SEPARATOR); sep != std::string_view::npos) {
    rest.remove_prefix(sep + SCHEME_SEPARATOR.size());
  }
  const auto start = rest.find_first_of("/?#");
  std::string path;
  if (start == std::string_view::npos) {
    path = "/";
  } else if (rest[start] == '/') {
    path = rest.substr(start);
  } else {
    path = "/";
    path += rest.substr(start);
  }
  // "//host" would be read as another site by the hand-off page.
  const auto extra = path.find_first_not_of('/');
  const std::size_t slashes = extra == std::string::npos ? path.size() : extra;
  if (slashes > 1) path.erase(0, slashes - 1);
  return path;
}

}  // namespace dorvo::signin
