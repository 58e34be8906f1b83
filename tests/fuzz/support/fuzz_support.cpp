/*
 * Prints an oracle's failure and aborts, renders raw bytes as printable ASCII for such messages,
 * splits an input in two, and keeps the slowest timed call until destruction prints it.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace dorvo::fuzz {

void report(std::string_view fault_class, const std::string& detail) {
  std::fprintf(stderr, "\n== wrong result [%.*s]: %s\n", static_cast<int>(fault_class.size()), fault_class.data(),
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string shown(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index HEX out of bounds.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    }
  }
  return out + "\"";
}

TwoParts split_at_newline(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return {text, {}, false};
  // Later line feeds stay in the second part: "a\nb\nc" gives "a" and "b\nc", both views into the
  // caller's text.
  return {text.substr(0, newline), text.substr(newline + 1), true};
}

void Slowest::note(std::chrono::steady_clock::duration took, std::string_view first, std::string_view second) {
  // A tie keeps the earlier call.
  if (took <= time_) return;
  time_ = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  // Copies, as the views may not outlive the call.
  first_ = first.substr(0, 200);
  second_ = second.substr(0, 200);
}

Slowest::~Slowest() {
  if (time_.count() == 0) return;
  std::fprintf(stderr, "slowest %s: %.3f ms, %s and %s\n", what_.c_str(), time_.count() / 1e6, shown(first_).c_str(),
               shown(second_).c_str());
}

}  // namespace dorvo::fuzz
