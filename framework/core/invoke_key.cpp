#include "invoke_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include "text.h"

#include "platform/fatal.h"

namespace dorvo::frame::detail {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::fatal(detail::cat("cannot make the invoke key: ", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    key.push_back(HEX[b >> 4]);
    key.push_back(HEX[b & 0xf]);
  }
  return key;
}

bool key_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace dorvo::frame::detail
