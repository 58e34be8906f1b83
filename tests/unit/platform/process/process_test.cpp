/*
 * Starts real child processes through run_process and checks the outcome it returns: exit code or
 * signal, captured bytes, system error text, timeout. Most cases run one helper program whose
 * first argument picks what it does, and a few use the shell where PATH search or a grandchild
 * matters. Process state is read back from /proc, so detached, reaped and killed children are
 * judged by the kernel's view and not by what run_process reports. The cases share this one test
 * process, so a child left behind by one would be counted by a later one that looks for children.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dorvo::platform {
namespace {

const std::string CHILD = PROCESS_TEST_CHILD;

// Only the two output streams are set. Stdin, completion and deadline keep their defaults, so a
// test can add just the option it is about.
ProcessSpawnOptions capture_both() {
  ProcessSpawnOptions options;
  options.stdout_stream = OutputStream::Capture;
  options.stderr_stream = OutputStream::Capture;
  return options;
}

// Splits on terminators, not separators, so empty arguments survive: "a\0\0" gives "a" and "".
// Bytes after the last NUL are not returned as a part but fail the test.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : bytes) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  EXPECT_TRUE(current.empty()) << "output not NUL-terminated";
  return parts;
}

// The state is the one-letter code from /proc/<pid>/stat, where 'Z' marks a child that has ended
// but has not been waited for.
struct ChildState {
  pid_t pid;
  char state;
};

// Our children as the kernel sees them, zombies included.
std::vector<ChildState> own_children() {
  std::vector<ChildState> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process folders in /proc have purely numeric names, which also makes the std::stoi below
    // valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read. Its stat file then yields no line, and
    // the entry is skipped.
    if (!std::getline(stat, line)) continue;
    // The second field is the program name in parentheses and may itself hold spaces or ')', so
    // parsing starts after the last one. From "12 (a) b) S 7 ..." the rest is " S 7 ...", giving
    // state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) children.push_back({static_cast<pid_t>(std::stoi(name)), state});
  }
  return children;
}

// Polls until the kernel lists no child of this process. A zombie still counts as a child, so true
// means that each one was reaped and not merely that it ended.
bool wait_until_no_children(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (own_children().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(RunProcess, PassesEveryArgumentUnchanged) {
  const std::vector<std::string> args = {
      "args",  "two words", "",     "\"quoted\"", "'single'",  "--",          "-l",          "a\\b\\\\",
      "$HOME", "*",         "; ls", "`id`",       "tab\there", "line\nbreak", "زنجیرهٔ سرما", "ends with space ",
      "",
  };
  auto outcome = run_process(CHILD, args, capture_both());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 0);
  // The first element selects the helper's mode and is not echoed back, so the comparison starts
  // at the second.
  const std::vector<std::string> expected(args.begin() + 1, args.end());
  EXPECT_EQ(split_nul(outcome->stdout_bytes), expected);
}

TEST(RunProcess, CapturesLargeStdoutAndStderrTogetherWithoutDeadlock) {
  // Far beyond a pipe's 64 KiB on both streams at once: reading one stream
  // to its end before the other would hang.
  constexpr std::size_t SIZE = 3 * 1024 * 1024 + 123;
  // SIZE is 3145851 bytes. The odd 123 keeps the total from being a whole number of pipe buffers,
  // so a short last read is covered too.
  auto outcome = run_process(CHILD, std::vector<std::string>{"flood", std::to_string(SIZE)}, capture_both());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 0);
  // The sizes must be asserted first, since the loop below indexes both strings up to SIZE.
  ASSERT_EQ(outcome->stdout_bytes.size(), SIZE);
  ASSERT_EQ(outcome->stderr_bytes.size(), SIZE);
  // The periods 251 and 253 do not divide 65536, so a lost, repeated or swapped block shows up.
  // Byte 65536 must be 25 on stdout and 66 on stderr, while byte 0 is 0 and 3. The cast is needed
  // because a plain char may be signed, and values above 127 would compare as negative.
  for (std::size_t i = 0; i < SIZE; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(outcome->stdout_bytes[i]), i % 251) << "stdout byte " << i;
    ASSERT_EQ(static_cast<unsigned char>(outcome->stderr_bytes[i]), (i * 7 + 3) % 253) << "stderr byte " << i;
  }
}

TEST(RunProcess, NullStreamsAreOpenAndEmpty) {
  ProcessSpawnOptions options;
  options.stdin_stream = InputStream::Null;
  options.stdout_stream = OutputStream::Capture;
  auto outcome = run_process(CHILD, std::vector<std::string>{"stdin"}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->stdout_bytes, "0\n");

  // Output to the null device is written, not refused, and nothing is captured.
  options.stdout_stream = OutputStream::Null;
  options.stderr_stream = OutputStream::Capture;
  outcome = run_process(CHILD, std::vector<std::string>{"flood", "200000"}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_TRUE(outcome->stdout_bytes.empty());
  // The full count on stderr shows that the child really ran its flood, so the empty stdout comes
  // from the null device and not from a child that failed early.
  EXPECT_EQ(outcome->stderr_bytes.size(), 200000u);
}

TEST(RunProcess, ReportsTheExitCode) {
  // 127 is what a shell returns for a command it cannot find. Here it must come through as an
  // ordinary exit code, not as a failure to start. 255 is the largest value an exit status can
  // carry.
  for (int code : {0, 1, 2, 42, 127, 255}) {
    auto outcome = run_process(CHILD, std::vector<std::string>{"exit", std::to_string(code)});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, code);
    EXPECT_FALSE(outcome->term_signal);
  }
}

TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  ProcessSpawnOptions options;
  options.stderr_stream = OutputStream::Null;
  auto outcome = run_process(CHILD, std::vector<std::string>{"abort"}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  // An outcome carries either an exit code or a signal: here the code stays empty, as the signal
  // does after a normal exit.
  EXPECT_FALSE(outcome->exit_code);
  EXPECT_EQ(outcome->term_signal, SIGABRT);
}

TEST(RunProcess, ProgramNotFoundIsAnErrorOfTheCallWithTheSystemText) {
  // The bare name goes through the PATH search and the one with a slash is used as it is; both
  // must end in the same error.
  for (const char* program : {"dorvo-no-such-program-4f1c", "/nonexistent/dorvo-program"}) {
    // A detached start must report a failed exec as well, although the call does not wait for the
    // child to end.
    for (auto completion : {ProcessCompletion::Wait, ProcessCompletion::Detach}) {
      ProcessSpawnOptions options;
      options.completion = completion;
      auto outcome = run_process(program, std::vector<std::string>{}, options);
      ASSERT_FALSE(outcome) << program;
      EXPECT_EQ(outcome.error(), "No such file or directory") << program;
    }
  }
}

TEST(RunProcess, NonExecutableFileIsPermissionDenied) {
  // The process id in the name keeps test runs at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("dorvo-not-executable-" + std::to_string(::getpid()));
  { std::ofstream(path) << "#!/bin/sh\nexit 0\n"; }
  ::chmod(path.c_str(), 0644);
  auto outcome = run_process(path.string(), std::vector<std::string>{});
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the file behind.
  std::filesystem::remove(path);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Permission denied");
}

TEST(RunProcess, SearchesPathForANameWithoutSlash) {
  // The shell starts "which", "spd-say" and "xdg-open" by name.
  auto outcome = run_process("sh", std::vector<std::string>{"-c", "exit 7"});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 7);
}

TEST(RunProcess, ChildGetsNoOtherDescriptorsAndDefaultSignals) {
  // A descriptor opened without close-on-exec, and an ignored SIGPIPE, as
  // other libraries in the process may leave them.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child sees the
  // default only if the start resets it. The old disposition and the descriptor are restored
  // before the first assertion that could leave the test.
  auto previous = ::signal(SIGPIPE, SIG_IGN);

  ProcessSpawnOptions options;
  options.stdout_stream = OutputStream::Capture;
  auto fds = run_process(CHILD, std::vector<std::string>{"fds"}, options);
  auto sigpipe = run_process(CHILD, std::vector<std::string>{"sigpipe"}, options);

  ::signal(SIGPIPE, previous);
  ::close(stray);
  ASSERT_TRUE(fds) << fds.error();
  EXPECT_EQ(fds->stdout_bytes, "");
  ASSERT_TRUE(sigpipe) << sigpipe.error();
  EXPECT_EQ(sigpipe->stdout_bytes, "default\n");
}

// An argument vector cannot hold a NUL byte: rather than start the child
// with a cut argument, the call fails as the system would.
TEST(RunProcess, ANulByteInAnArgumentOrTheProgramIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose. Cut at
  // the NUL, CHILD + "\0x" would name the real helper and start it, so an error here proves that
  // the whole string was checked.
  struct Case {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {CHILD, {"args", "ab\0cd"s}}, {CHILD, {"args", "fine", "\0"s}}, {CHILD, {"args\0"s}},
      {CHILD + "\0x"s, {"args"}},   {"sh\0"s, {"-c", "exit 0"}},
  };
  for (const Case& c : cases) {
    for (auto completion : {ProcessCompletion::Wait, ProcessCompletion::Detach}) {
      ProcessSpawnOptions options;
      options.completion = completion;
      auto outcome = run_process(c.program, c.args, options);
      ASSERT_FALSE(outcome) << c.program << " " << c.args.back();
      EXPECT_EQ(outcome.error(), "Invalid argument");
    }
  }
  EXPECT_TRUE(wait_until_no_children(std::chrono::seconds(5))) << "a child was started";
}

TEST(RunProcess, CaptureOfADetachedChildIsRefused) {
  ProcessSpawnOptions options;
  options.completion = ProcessCompletion::Detach;
  // A detached call returns while the child may still be running, so its outcome could not hold
  // the complete output.
  options.stdout_stream = OutputStream::Capture;
  auto outcome = run_process(CHILD, std::vector<std::string>{"exit", "0"}, options);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Invalid argument");
}

TEST(RunProcess, NoConsoleFlagChangesNothingHere) {
  ProcessSpawnOptions options = capture_both();
  options.console = ConsoleWindow::Suppressed;
  auto outcome = run_process(CHILD, std::vector<std::string>{"args", "x"}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  // The explicit length keeps the terminating NUL in the expected text: two bytes, where the
  // literal alone would give just "x".
  EXPECT_EQ(outcome->stdout_bytes, std::string("x\0", 2));
}

TEST(RunProcess, DetachedChildRunsOnAndIsReapedWhenItEnds) {
  // The counts below take in each child of this process, so none may be left from an earlier test.
  ASSERT_TRUE(own_children().empty());
  ProcessSpawnOptions options;
  options.completion = ProcessCompletion::Detach;

  // 700 ms keeps the child alive long enough for the look at /proc that follows the call.
  auto outcome = run_process(CHILD, std::vector<std::string>{"sleep-ms", "700"}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->exit_code);
  // The call did not wait: the child is still there, and not as a zombie.
  const auto running = own_children();
  // An assertion and not an expectation, since the next line reads the first element.
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0].state, 'Z');

  // A child that ends at once as well: neither may stay a zombie.
  ASSERT_TRUE(run_process(CHILD, std::vector<std::string>{"exit", "3"}, options));
  EXPECT_TRUE(wait_until_no_children(std::chrono::seconds(20)));
}

// The kernel keeps one entry in /proc/self/task for each thread of the process.
std::size_t own_thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(RunProcess, ManyDetachedChildrenShareOneReaperAndAllAreReaped) {
  ASSERT_TRUE(own_children().empty());
  ProcessSpawnOptions options;
  options.completion = ProcessCompletion::Detach;
  // Started once before counting, so that the one reaper is there already.
  ASSERT_TRUE(run_process(CHILD, std::vector<std::string>{"exit", "0"}, options));
  ASSERT_TRUE(wait_until_no_children(std::chrono::seconds(20)));
  const std::size_t threads_before = own_thread_count();

  constexpr std::size_t CHILDREN = 40;
  for (std::size_t i = 0; i < CHILDREN; ++i) {
    // Ten minutes of sleep, so that all 40 are still running when children and threads are
    // counted.
    auto outcome = run_process(CHILD, std::vector<std::string>{"sleep-ms", "600000"}, options);
    ASSERT_TRUE(outcome) << outcome.error();
  }
  ASSERT_EQ(own_children().size(), CHILDREN);
  EXPECT_EQ(own_thread_count(), threads_before) << "a thread for each running detached child";

  // Ended all at once, every one is reaped: none stays as a zombie.
  for (const ChildState& child : own_children()) ::kill(child.pid, SIGKILL);
  EXPECT_TRUE(wait_until_no_children(std::chrono::seconds(20)));
  // A waited child still gets its own status beside the reaper.
  auto waited = run_process(CHILD, std::vector<std::string>{"exit", "5"});
  ASSERT_TRUE(waited) << waited.error();
  // Had the reaper collected this child first, its status would be gone and the 5 could not be
  // reported.
  EXPECT_EQ(waited->exit_code, 5);
}

// Whether some process runs `sleep` with exactly `seconds` as its argument.
bool sleep_runs(const std::string& seconds) {
  // In cmdline each argument ends with a NUL, so the wanted text is "sleep\0297.25\0". It is
  // compared with the end of the line, so a program given as "/usr/bin/sleep" matches too. The
  // shell that holds "sleep 297.25; :" as one argument does not, as it has a space there.
  const std::string wanted = "sleep" + std::string(1, '\0') + seconds + std::string(1, '\0');
  // Looks at all processes and not just our children: a sleep started by the shell is a grandchild
  // and gets another parent once the shell is dead.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string cmdline = text.str();
    if (cmdline.size() >= wanted.size() && cmdline.compare(cmdline.size() - wanted.size(), wanted.size(), wanted) == 0)
      return true;
  }
  return false;
}

// The shell would run for almost five minutes, so only the 300 ms deadline can end it early. With
// stdout captured, the sleep also holds the write end of the pipe, and reading to the end of the
// output could not finish while it lives.
TEST(RunProcess, AChildPastItsDeadlineIsKilledWithWhatItStarted) {
  struct Case {
    const char* name;
    OutputStream out;
    std::string seconds;  // unusual, to find the grandchild by
  } cases[] = {{"streams inherited", OutputStream::Inherit, "297.25"},
               {"stdout captured", OutputStream::Capture, "298.25"}};
  for (const auto& c : cases) {
    ProcessSpawnOptions options;
    options.stdout_stream = c.out;
    options.deadline = std::chrono::milliseconds(300);
    // "; :" keeps the shell from exec'ing: the sleep is its child.
    auto outcome = run_process("/bin/sh", std::vector<std::string>{"-c", "sleep " + c.seconds + "; :"}, options);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_TRUE(outcome->timed_out) << c.name;
    EXPECT_FALSE(outcome->exit_code) << c.name;
    EXPECT_TRUE(wait_until_no_children(std::chrono::seconds(20))) << c.name;
    bool gone = false;
    // The grandchild is not ours to wait for, so its end is polled for about two seconds. The
    // condition stores each result in gone, which then holds the last answer.
    for (int i = 0; i < 200 && !(gone = !sleep_runs(c.seconds)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone) << c.name << ": the child's own child outlived the deadline";
  }
}

TEST(RunProcess, AChildWithinItsDeadlineEndsAsUsual) {
  ProcessSpawnOptions options = capture_both();
  // Far longer than the child needs: a deadline that is set but not reached must leave exit code,
  // captured output and timed_out as they are without one.
  options.deadline = std::chrono::seconds(60);
  auto outcome = run_process(CHILD, std::vector<std::string>{"exit", "4"}, options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_code, 4);
  auto args = run_process(CHILD, std::vector<std::string>{"args", "x"}, options);
  ASSERT_TRUE(args) << args.error();
  EXPECT_FALSE(args->timed_out);
  EXPECT_EQ(args->stdout_bytes, std::string("x\0", 2));
}

}  // namespace
}  // namespace dorvo::platform
