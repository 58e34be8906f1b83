// A child for the process tests. Modes:
//   args A B ...     writes each argument followed by a NUL to standard output
//   flood N          writes N bytes to standard output and N to standard error,
//                    alternating in 16 KiB pieces (see the patterns below)
//   stdin            reads standard input to its end, prints the byte count
//   exit N           exits with code N
//   abort            ends by SIGABRT
//   fds              prints the open descriptors above 2, one a line
//   sigpipe          prints "default" or "ignored" for SIGPIPE's disposition
//   sleep-ms N       sleeps N ms, then exits 0
//   own-exe R G      creates the file R, waits (up to 10 s) for the file G,
//                    then prints own_executable_path() or its error
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os.h"

namespace {

unsigned char stdout_byte(std::size_t i) { return static_cast<unsigned char>(i % 251); }
unsigned char stderr_byte(std::size_t i) { return static_cast<unsigned char>((i * 7 + 3) % 253); }

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int flood(std::size_t total) {
  constexpr std::size_t PIECE = 16384;
  unsigned char buffer[PIECE];
  for (std::size_t at = 0; at < total; at += PIECE) {
    const std::size_t n = std::min(PIECE, total - at);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = stdout_byte(at + i);
    if (!write_all(1, buffer, n)) return 3;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = stderr_byte(at + i);
    if (!write_all(2, buffer, n)) return 4;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    }
    return 0;
  }
  if (mode == "flood" && argc == 3) return flood(std::strtoull(argv[2], nullptr, 10));
  if (mode == "stdin") {
    char buffer[4096];
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    std::printf("%zu\n", total);
    return n < 0 ? 5 : 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "abort") std::abort();
  if (mode == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 6;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) std::printf("%d\n", fd);
    }
    ::closedir(dir);
    return 0;
  }
  if (mode == "sigpipe") {
    struct sigaction current{};
    ::sigaction(SIGPIPE, nullptr, &current);
    std::printf("%s\n", current.sa_handler == SIG_IGN ? "ignored" : "default");
    return 0;
  }
  if (mode == "own-exe" && argc == 4) {
    std::ofstream(argv[2]) << "";
    for (int i = 0; i < 1000 && !std::filesystem::exists(argv[3]); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto path = dorvo::platform::own_executable_path();
    std::printf("%s", path ? path->c_str() : ("error: " + path.error()).c_str());
    return 0;
  }
  if (mode == "sleep-ms" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  return 100;
}
