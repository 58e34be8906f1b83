#include "net/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace dorvo::signin {

void signin_log(std::string_view message) {
  std::string line;
  line.reserve(sizeof SIGNIN_LOG_PREFIX + message.size());
  line.append(SIGNIN_LOG_PREFIX).append(message).push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report that diagnostics failed
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace dorvo::signin
