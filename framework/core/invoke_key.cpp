/*
 * Makes the random key as hex text and compares a presented key with it; both work on plain
 * strings and share no state.
 */
#include "invoke_key.h"

#include <array>
#include <cstdint>
#include <span>

#include "platform/fatal.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/text.h"

namespace dorvo::frame::detail {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = platform::random_bytes(std::as_writable_bytes(std::span(bytes))); !filled)
    platform::fatal(platform::cat("cannot make the invoke key: ", platform::system_error_text(filled.error())));
  constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: byte 0xa7 becomes "a7", and 0x05 keeps its leading zero.
    key.push_back(HEX[b >> 4]);
    key.push_back(HEX[b & 0xf]);
  }
  return key;
}

bool key_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects every differing bit, so diff stays zero only if all bytes match.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace dorvo::frame::detail
