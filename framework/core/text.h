// Joining texts (the toolchain's library has no std::format yet).
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace dorvo::frame::detail {

// Joins mixed values into one string: cat appends its parts from left to right, and the type of
// each part picks the append_text overload.
inline void append_text(std::string& out, std::string_view part) { out.append(part); }
inline void append_text(std::string& out, const char* part) { out.append(part); }
inline void append_text(std::string& out, const std::string& part) { out.append(part); }
inline void append_text(std::string& out, bool value) { out.append(value ? "true" : "false"); }
// Bool is kept out so that it reaches the overload writing "true" or "false".
template <class T>
  requires(std::integral<T> || std::floating_point<T>) && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
void append_text(std::string& out, T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // If the conversion fails the range is empty and nothing is appended.
  out.append(buf, ec == std::errc{} ? end : buf);
}

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (append_text(out, parts), ...);
  return out;
}

}  // namespace dorvo::frame::detail
