#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace dorvo::platform {

std::expected<void, int> random_bytes(std::span<std::byte> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace dorvo::platform
