// A child process for end-to-end tests: started from an argument vector,
// its standard output read line by line on a thread of its own, ended by
// signal when the test is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dorvo::e2e {

struct ChildOptions {
  // argv[0] is the program: a path, or a name looked up on PATH.
  std::vector<std::string> argv;
  // Set on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Each line of standard output, on the reader thread. None: the child
  // writes to the test's own standard output. Standard error is always the
  // test's, so that the child's complaints show in the test log.
  std::function<void(std::string_view line)> on_line;
};

// The inherited environment with `overrides` set on top, as NAME=VALUE
// texts for a spawn.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides);
// Children still running when the test process ends through exit() (a
// library's error handler, say) are killed then: left running they would
// hold CTest's output pipe, and CTest would wait for them until the test's
// timeout. `target` is a pid, or minus a process group's id.
void kill_at_exit(pid_t target);
void forget_at_exit(pid_t target);

// The NULL-terminated pointer array of `texts` for argv or envp; `texts`
// must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts);

class ChildProcess {
 public:
  static std::expected<std::unique_ptr<ChildProcess>, std::string> start(ChildOptions options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // terminate()

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal for a signalled child) once it has ended;
  // nullopt when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; waits for the end and for the last
  // output line.
  void terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  ChildProcess() = default;
  std::optional<int> reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
};

}  // namespace dorvo::e2e
