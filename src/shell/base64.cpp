#include "shell/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace dorvo::shell {
namespace {

// Byte classes for the byte-by-byte path: 0..63 are symbol values.
constexpr std::uint8_t SKIP = 64;
constexpr std::uint8_t END = 65;
constexpr std::uint8_t BAD = 66;

// Any of these bits set in a group means "not four plain symbols".
constexpr std::uint32_t NOT_A_GROUP = 0xFF000000u;

struct Tables {
  std::array<std::uint8_t, 256> kind{};
  // The symbol's value already shifted into its place in a group of four
  // (24 bits); a byte that is no symbol sets NOT_A_GROUP. Four lookups and
  // one test decode a whole group.
  std::array<std::array<std::uint32_t, 256>, 4> group{};
};

constexpr Tables make_tables() {
  Tables t;
  for (int c = 0; c < 256; ++c) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    auto u = static_cast<std::size_t>(c);
    if (value >= 0) {
      t.kind[u] = static_cast<std::uint8_t>(value);
      auto v = static_cast<std::uint32_t>(value);
      t.group[0][u] = v << 18;
      t.group[1][u] = v << 12;
      t.group[2][u] = v << 6;
      t.group[3][u] = v;
    } else {
      t.kind[u] = (c == '\t' || c == '\n' || c == '\r' || c == ' ') ? SKIP : c == '=' ? END : BAD;
      for (auto& column : t.group) column[u] = NOT_A_GROUP;
    }
  }
  return t;
}

constexpr Tables TABLES = make_tables();

inline std::uint32_t group_of(const unsigned char* p) {
  return TABLES.group[0][p[0]] | TABLES.group[1][p[1]] | TABLES.group[2][p[2]] | TABLES.group[3][p[3]];
}

inline void put_group(char* out, std::uint32_t g) {
  out[0] = static_cast<char>(g >> 16);
  out[1] = static_cast<char>(g >> 8);
  out[2] = static_cast<char>(g);
}

// Decodes into `out`, which has room for (size / 4) * 3 + 3 bytes; returns
// the number written, or -1 for a byte outside the alphabet.
std::ptrdiff_t decode_into(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  char* const start = out;
  std::uint32_t bits = 0;   // collected, not yet written
  unsigned pending = 0;     // how many of them

  for (;;) {
    // Common case: whole groups of four symbols, 3 bytes each. Only taken
    // when no bits are pending, so a group starts on a byte boundary.
    while (end - p >= 8) {
      std::uint32_t a = group_of(p), b = group_of(p + 4);
      if ((a | b) & NOT_A_GROUP) break;
      put_group(out, a);
      put_group(out + 3, b);
      out += 6;
      p += 8;
    }
    while (end - p >= 4) {
      std::uint32_t a = group_of(p);
      if (a & NOT_A_GROUP) break;
      put_group(out, a);
      out += 3;
      p += 4;
    }
    // Byte by byte until the next group boundary: skipped white space, the
    // end, a bad byte, or the last few symbols.
    for (;;) {
      if (p == end) return out - start;
      std::uint8_t kind = TABLES.kind[*p++];
      if (kind < SKIP) {
        bits = (bits << 6) | kind;
        pending += 6;
        if (pending >= 8) {
          pending -= 8;
          *out++ = static_cast<char>(bits >> pending);
        }
        if (pending == 0) break;
      } else if (kind == END) {
        return out - start;
      } else if (kind == BAD) {
        return -1;
      }
    }
  }
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  bool bad = false;
  out.resize_and_overwrite(text.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
    std::ptrdiff_t written = decode_into(text, buffer);
    bad = written < 0;
    return bad ? std::size_t{0} : static_cast<std::size_t>(written);
  });
  if (bad) return std::nullopt;
  return out;
}

}  // namespace dorvo::shell
