#pragma once
// Child processes, started from an argument vector and never through a shell.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvo::platform {

enum class ProcessCompletion {
  Wait,    // run_process returns when the child has ended
  Detach,  // run_process returns once the child runs; it is reaped in the background
};

enum class InputStream { Inherit, Null };
enum class OutputStream { Inherit, Null, Capture };

enum class ConsoleWindow {
  Default,
  // The Windows build creates the child with CREATE_NO_WINDOW; Linux has no
  // console windows, so there it changes nothing.
  Suppressed,
};

struct ProcessSpawnOptions {
  ProcessCompletion completion = ProcessCompletion::Wait;
  InputStream stdin_stream = InputStream::Inherit;
  OutputStream stdout_stream = OutputStream::Inherit;
  OutputStream stderr_stream = OutputStream::Inherit;
  ConsoleWindow console = ConsoleWindow::Default;
  // Wait only: how long the call waits for the child. A child still running
  // then is killed, with its process group (it gets one of its own), and
  // the outcome says timed_out. None: waits for as long as the child runs.
  std::optional<std::chrono::milliseconds> deadline;
};

struct ProcessOutcome {
  // A waited child that exited: its exit code. Empty for a detached child and
  // for one that a signal ended.
  std::optional<int> exit_code;
  // A waited child that a signal ended: the signal number.
  std::optional<int> term_signal;
  // The child outlived ProcessSpawnOptions::deadline and was killed; it is
  // reaped in the background, so neither code nor signal is known.
  bool timed_out = false;
  // The captured bytes (OutputStream::Capture only), as the child wrote them.
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts `program` with `args` (argv[1..]) in the inherited environment.
// A program name without "/" is looked up on PATH; one with "/" is used as
// it is. The child gets only its three standard streams: every other
// descriptor is closed and signal dispositions and mask are reset.
//
// Errors are the system's error texts: a program that cannot be found or
// executed fails here ("No such file or directory", "Permission denied"), not
// as a child that exits 127. Capture together with Detach is refused as
// "Invalid argument", since nobody would read the pipe; so is a program
// name or argument that holds a NUL byte, which no argument vector can pass.
std::expected<ProcessOutcome, std::string> run_process(std::string_view program, std::span<const std::string> args,
                                                       const ProcessSpawnOptions& options = {});

}  // namespace dorvo::platform
