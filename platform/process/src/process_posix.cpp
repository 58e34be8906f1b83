// Linux/POSIX child processes through posix_spawnp: glibc creates the child
// with CLONE_VFORK and hands the exec error back to us, so a missing program is
// an error of the call, and a large parent (the web view's) is not copied.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

extern char** environ;

namespace dorvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `until` for poll(): -1 without a deadline, 0 once
// it has passed.
int poll_timeout(const std::optional<Clock::time_point>& until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec from the start: a process that another thread spawns
  // meanwhile must not inherit our ends, or our reader would never see EOF.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Sets up one of the child's standard output streams; fills `pipe` for Capture.
int add_output_action(FileActions& actions, int target_fd, OutputStream stream, std::optional<Pipe>& pipe) {
  switch (stream) {
    case OutputStream::Inherit: return 0;
    case OutputStream::Null:
      return ::posix_spawn_file_actions_addopen(actions.get(), target_fd, "/dev/null", O_WRONLY, 0);
    case OutputStream::Capture: {
      auto made = make_pipe();
      if (!made) return made.error();
      pipe = std::move(*made);
      // dup2 leaves the child's copy without close-on-exec.
      return ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write_end.get(), target_fd);
    }
  }
  return EINVAL;
}

// Reads both pipes to their ends at the same time: a child that fills the one
// we are not reading would otherwise block, and we with it. ETIMEDOUT when
// `until` passes first.
int drain(std::optional<Pipe>& out, std::string& out_bytes, std::optional<Pipe>& err, std::string& err_bytes,
          const std::optional<Clock::time_point>& until) {
  struct Source {
    Fd* fd;
    std::string* bytes;
  };
  std::vector<Source> open;
  if (out) open.push_back({&out->read_end, &out_bytes});
  if (err) open.push_back({&err->read_end, &err_bytes});

  std::array<char, 65536> buffer;
  while (!open.empty()) {
    std::array<pollfd, 2> polled{};
    for (std::size_t i = 0; i < open.size(); ++i) polled[i] = {open[i].fd->get(), POLLIN, 0};
    int ready = ::poll(polled.data(), open.size(), poll_timeout(until));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) return ETIMEDOUT;
    for (std::size_t i = open.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      ssize_t n = ::read(open[i].fd->get(), buffer.data(), buffer.size());
      if (n > 0) {
        open[i].bytes->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        open[i].fd->reset();
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

int wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Waits for the child until `until`: true when it has ended (not reaped).
bool ended_by(pid_t pid, Clock::time_point until) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    Fd owned(pidfd);
    pollfd polled{pidfd, POLLIN, 0};
    for (;;) {
      int ready = ::poll(&polled, 1, poll_timeout(until));
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) break;  // fall back to asking
    }
  }
  // No pidfd (an old kernel): ask now and then.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reaps the children that nobody waits for: one thread for all of them, so
// that a caller that starts many cannot make many threads. It waits only
// for the pids handed to it, each through its pidfd: a wait for any child
// would take the statuses that run_process waits for itself. Made once and
// never destroyed, since its thread runs until the process ends.
class Reaper {
 public:
  static Reaper& instance() {
    static auto* reaper = new Reaper;
    return *reaper;
  }

  void add(pid_t pid) {
    // Opened here, before the child can be reaped: until then its pid
    // cannot name another process.
    Watched child{pid, Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(child));
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until a later start
        // brings the reaper up or we exit, which is better than failing a
        // start that has already happened.
        return;
      }
    }
    if (wake_) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    }
  }

 private:
  struct Watched {
    pid_t pid;
    Fd pidfd;  // not open without pidfds (an old kernel, no descriptors left)
  };

  // How often children without a pidfd are asked whether they have ended.
  static constexpr int ASK_EVERY_MS = 50;

  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // True when the child is gone: reaped now, or not ours to reap.
  static bool reaped(pid_t pid) {
    int status = 0;
    for (;;) {
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) return true;
      if (got == 0) return false;
      if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
    }
  }

  void take_incoming() {
    std::lock_guard lock(mutex_);
    for (Watched& child : incoming_) watched_.push_back(std::move(child));
    incoming_.clear();
  }

  void run() {
    std::vector<pollfd> polled;
    for (;;) {
      take_incoming();
      polled.clear();
      polled.push_back({wake_.get(), POLLIN, 0});  // -1 when there is none: poll skips it
      bool asks = !wake_;
      for (const Watched& child : watched_) {
        polled.push_back({child.pidfd.get(), POLLIN, 0});
        asks = asks || !child.pidfd;
      }
      int ready = ::poll(polled.data(), polled.size(), asks ? ASK_EVERY_MS : -1);
      if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ASK_EVERY_MS));
      if (polled[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
      }
      // Every entry is asked when it has no pidfd or its pidfd says it ended.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < watched_.size(); ++i) {
        const bool ask = !watched_[i].pidfd || polled[i + 1].revents != 0;
        if (ask && reaped(watched_[i].pid)) continue;
        if (kept != i) watched_[kept] = std::move(watched_[i]);
        ++kept;
      }
      watched_.resize(kept);
    }
  }

  std::mutex mutex_;
  std::vector<Watched> incoming_;  // handed over, not yet watched
  bool started_ = false;
  Fd wake_;  // eventfd: a child was handed over
  std::vector<Watched> watched_;  // the reaper thread's own
};

void reap_in_background(pid_t pid) { Reaper::instance().add(pid); }

}  // namespace

std::expected<ProcessOutcome, std::string> run_process(std::string_view program, std::span<const std::string> args,
                                                       const ProcessSpawnOptions& options) {
  const bool detach = options.completion == ProcessCompletion::Detach;
  if (detach && (options.stdout_stream == OutputStream::Capture || options.stderr_stream == OutputStream::Capture)) {
    return std::unexpected(system_error_text(EINVAL));
  }
  // options.console: nothing to do, there is no console window on this system.

  // An argument vector holds C strings: a NUL would silently cut the text
  // the child gets. Refused as execve refuses what it cannot pass.
  auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (has_nul(program)) return std::unexpected(system_error_text(EINVAL));
  for (const std::string& arg : args)
    if (has_nul(arg)) return std::unexpected(system_error_text(EINVAL));

  const std::string program_name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  int error = 0;
  if (options.stdin_stream == InputStream::Null) {
    error = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!error) error = add_output_action(actions, STDOUT_FILENO, options.stdout_stream, out_pipe);
  if (!error) error = add_output_action(actions, STDERR_FILENO, options.stderr_stream, err_pipe);
  // Descriptors that other code opened without close-on-exec stay ours.
  if (!error) error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  SpawnAttributes attributes;
  if (!error) {
    // A signal we ignore or block (SIGPIPE, say) must not be ignored or
    // blocked in a program that does not expect it.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    error = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    if (!error) error = ::posix_spawnattr_setsigmask(attributes.get(), &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A group of its own, so that a child past its deadline goes with
    // whatever it started (a shell script's own children).
    if (options.deadline && !detach) {
      flags |= POSIX_SPAWN_SETPGROUP;
      if (!error) error = ::posix_spawnattr_setpgroup(attributes.get(), 0);
    }
    if (!error) error = ::posix_spawnattr_setflags(attributes.get(), flags);
  }
  if (error) return std::unexpected(system_error_text(error));

  pid_t pid = -1;
  error = ::posix_spawnp(&pid, program_name.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error) return std::unexpected(system_error_text(error));

  // Only the child writes into the pipes now; without this no EOF would come.
  if (out_pipe) out_pipe->write_end.reset();
  if (err_pipe) err_pipe->write_end.reset();

  ProcessOutcome outcome;
  if (detach) {
    reap_in_background(pid);
    return outcome;
  }

  std::optional<Clock::time_point> until;
  if (options.deadline) until = Clock::now() + *options.deadline;
  int read_error = drain(out_pipe, outcome.stdout_bytes, err_pipe, outcome.stderr_bytes, until);
  // Close our ends before waiting: a child still writing gets EPIPE instead of
  // blocking forever on a pipe nobody reads.
  out_pipe.reset();
  err_pipe.reset();
  if (until && (read_error == ETIMEDOUT || !ended_by(pid, *until))) {
    ::kill(-pid, SIGKILL);
    reap_in_background(pid);
    outcome.timed_out = true;
    return outcome;
  }
  int status = 0;
  const int wait_error = wait_for(pid, status);
  if (read_error) return std::unexpected(system_error_text(read_error));
  if (wait_error) return std::unexpected(system_error_text(wait_error));
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
  return outcome;
}

}  // namespace dorvo::platform
