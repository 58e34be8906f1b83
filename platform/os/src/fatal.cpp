#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorvo::platform {

void fatal(std::string_view message) {
  // Exactly one line: an embedded line break (from a system error text, say)
  // would split the message for whoever reads standard error line by line.
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace dorvo::platform
