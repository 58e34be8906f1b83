// The installer chunks' base64 rules, one byte at a time, as plainly as they
// can be written: the model that the decoder's unit tests and its fuzz
// target compare it with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvo::test {

// Skips tab, line feed, carriage return and blank; stops at the first "=";
// fails on any other byte outside the alphabet; drops left-over bits.
inline std::optional<std::string> reference_base64_decode(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

}  // namespace dorvo::test
