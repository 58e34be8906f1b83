#include "store/log.h"

#include <unistd.h>

#include <string>

#include "platform/file.h"

namespace dorvo::signin {

void signin_log(std::string_view message) {
  std::string line;
  line.reserve(sizeof SIGNIN_LOG_PREFIX + message.size());
  line.append(SIGNIN_LOG_PREFIX).append(message).push_back('\n');
  // Nowhere to report that diagnostics failed.
  (void)platform::write_all(STDERR_FILENO, line);
}

}  // namespace dorvo::signin
