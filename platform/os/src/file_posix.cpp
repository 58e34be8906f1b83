/*
 * Wraps the POSIX file calls so that failures come back as errno values in the result. Descriptors
 * travel in Fd, where -1 stands for "none" and a move leaves the source at -1, so one owner closes
 * each. read_to_end() builds on open_no_follow(), while replace_file() chains a new file,
 * write_all(), a checked close and a rename, and reports the first error.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace dorvo::platform {

std::string system_error_text(int error) { return std::generic_category().message(error); }

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and end up empty.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, int> Fd::close() {
  // Given up before the result is known, so the destructor cannot close the same number again
  // after a failure. An empty Fd yields EBADF.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<Fd, int> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

std::expected<Fd, int> open_no_follow_at(const Fd& dir, const std::filesystem::path& name, int flags, mode_t mode) {
  int fd = ::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

WriteResult write_all(int fd, std::string_view bytes) {
  WriteResult result;
  while (result.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      break;
    }
    // No progress and no errno: going on could loop forever.
    if (n == 0) {
      result.error = EIO;
      break;
    }
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

std::optional<std::string> read_to_end(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO put in place of the file must not stall the reader.
  auto fd = open_no_follow(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  struct stat st{};
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested per chunk: with a limit of 1500, a 1501-byte file passes at 1024 and fails at 1501.
    if (text.size() > limit) return std::nullopt;
  }
  return text;
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  // Same folder, as rename() cannot cross file systems; mkostemp() writes the real name over the
  // X's.
  std::string temp = path.native() + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  int error = 0;
  if (WriteResult written = write_all(fd.get(), bytes); !written) error = written.error;
  // A failed close may have lost the bytes.
  if (auto closed = fd.close(); !closed && error == 0) error = closed.error();
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace dorvo::platform
