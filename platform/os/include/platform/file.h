#pragma once
// Files through their descriptors: the few calls the layers above need to
// reach a file safely (no link followed, no FIFO waited on, no part of a
// write lost unseen), so that none of them makes the system calls itself.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvo::platform {

// The system's text for an errno value.
std::string system_error_text(int error);

// An open file descriptor, closed when the object ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, if open; a failed close is not reported.
  void reset();
  // Closes now and reports the errno of a failed close (which may have lost
  // writes); EINTR counts as closed.
  std::expected<void, int> close();

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` plus O_NOFOLLOW and O_CLOEXEC: a symbolic link
// at the last component is refused (ELOOP, or ENOTDIR with O_DIRECTORY).
// The error is the errno of the failure.
std::expected<Fd, int> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);
// The same, for `name` relative to the open folder `dir`.
std::expected<Fd, int> open_no_follow_at(const Fd& dir, const std::filesystem::path& name, int flags, mode_t mode = 0);

// What write_all() got done: every byte, or the bytes before the first
// failure and its errno (EIO when the system wrote nothing without one).
struct WriteResult {
  std::size_t written = 0;
  int error = 0;
  explicit operator bool() const { return error == 0; }
};
// Writes all of `bytes`, going on after short writes and EINTR.
WriteResult write_all(int fd, std::string_view bytes);

// The whole content of the regular file at `path`, opened without following
// a link and without waiting on a FIFO; nothing when it cannot be read, is
// no regular file or holds more than `limit` bytes.
std::optional<std::string> read_to_end(const std::filesystem::path& path, std::size_t limit);

// Puts `bytes` at `path` in one step: written to a new file beside it and
// renamed over it, so that a reader sees the old content or the new, never
// a part, and whatever sits at the place (a link, a FIFO) is replaced rather
// than opened. The error is the errno of the failure; the new file is
// removed then.
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dorvo::platform
