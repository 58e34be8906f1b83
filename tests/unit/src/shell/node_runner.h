#pragma once
// Runs a JavaScript program in node for tests that check what a generated
// script means to a real engine. Tests skip themselves when node is missing.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/process.h"

namespace dorvo::shell::testing {

struct NodeResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// nullopt when node cannot be started (not installed).
inline std::optional<NodeResult> run_node_program(const std::string& program) {
  static int counter = 0;
  const auto path = platform::temp_dir() /
                    ("dorvo-shell-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".js");
  { std::ofstream(path, std::ios::binary) << program; }
  platform::ProcessSpawnOptions options;
  options.stdin_stream = platform::InputStream::Null;
  options.stdout_stream = platform::OutputStream::Capture;
  options.stderr_stream = platform::OutputStream::Capture;
  auto outcome = platform::run_process("node", std::vector<std::string>{path.string()}, options);
  std::filesystem::remove(path);
  if (!outcome) return std::nullopt;
  return NodeResult{outcome->exit_code.value_or(-1), outcome->stdout_bytes, outcome->stderr_bytes};
}

}  // namespace dorvo::shell::testing
