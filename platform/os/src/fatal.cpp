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
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  end_process(FATAL_EXIT_CODE);  // no clean-up and no core dump
}

void end_process(int exit_code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code);
}

}  // namespace dorvo::platform
