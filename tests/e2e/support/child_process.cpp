/*
 * Starts a program with a changed environment, passes its standard output on line by line, and
 * makes sure it is stopped. A reader thread calls on_line, so the callback runs beside the test's
 * own thread. Each started process is also entered in a table that an exit handler kills from, and
 * leaves it once its status has been collected.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace dorvo::e2e {

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    // Splits at the first "=", so a value may contain more of them: "A=b=c" gives A the value
    // "b=c".
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [name, value] : overrides) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

namespace {

// Lock-free: exit() may come from any thread, while another one holds a lock.
std::array<std::atomic<pid_t>, 256> g_at_exit{};

void kill_remaining() {
  for (auto& slot : g_at_exit)
    if (pid_t target = slot.exchange(0); target != 0) ::kill(target, SIGKILL);
}

}  // namespace

void kill_at_exit(pid_t target) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(kill_remaining); });
  for (auto& slot : g_at_exit) {
    // A failed exchange overwrites this with the slot's content, so it is reset for each slot.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, target)) return;
  }
}

void forget_at_exit(pid_t target) {
  for (auto& slot : g_at_exit) {
    pid_t expected = target;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// The pointers lead into texts, which must stay alive and unchanged until the spawn call returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(ChildOptions options) {
  if (options.argv.empty()) return std::unexpected(std::string("no program given"));
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.on_line) {
    // Close-on-exec keeps both original ends out of the child; the copy made on its standard
    // output stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  auto env = merged_environment(options.env);
  auto envp = pointers(env);
  auto argv = pointers(options.argv);
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  int rc = posix_spawnp(&child->pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds the writing end open, the reader would never see the end of the
  // output.
  if (options.on_line) close(pipe_fds[1]);
  if (rc != 0) {
    if (options.on_line) close(pipe_fds[0]);
    return std::unexpected(options.argv[0] + ": " + std::strerror(rc));
  }
  kill_at_exit(child->pid_);
  if (options.on_line) {
    child->reader_ = std::thread([fd = pipe_fds[0], on_line = std::move(options.on_line)] {
      std::string buffer;
      char chunk[4096];
      for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One chunk may hold several lines or part of one; the rest waits in the buffer.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
          on_line(std::string_view(buffer).substr(0, nl));
          buffer.erase(0, nl + 1);
        }
      }
      if (!buffer.empty()) on_line(buffer);
      close(fd);
    });
  }
  return child;
}

std::optional<int> ChildProcess::reap(bool block) {
  // A collected process is never waited for again, since the system may reuse its number.
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  if (r == pid_) {
    // A process ended by signal 9 gives 128 + 9 = 137, as in a shell.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    forget_at_exit(pid_);
  }
  return status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (!reap(false) && pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait(grace)) {
      kill(pid_, SIGKILL);
      reap(true);
    }
  }
  // Joined last, because the reader runs until the output is closed.
  if (reader_.joinable()) reader_.join();
}

ChildProcess::~ChildProcess() { terminate(); }

}  // namespace dorvo::e2e
