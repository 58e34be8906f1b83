// The shared sign-in folder, where the maker's applications on one machine
// meet: "device.lock", whose exclusive creation lets one of them at a time
// change the shared record, and "signed-out-at", the time of the last
// sign-out everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvo::signin {

inline constexpr char SIGNIN_DIR_ENV[] = "DORVO_SIGNIN_DIR";
inline constexpr char SIGNIN_DIR_PREFIX[] = "dorvo-signin-";
inline constexpr char LOCK_FILE_NAME[] = "device.lock";
inline constexpr char STAMP_FILE_NAME[] = "signed-out-at";
// A holder never refreshes the lock file, so the others respect it this
// long after it was written and then take it for abandoned.
inline constexpr std::chrono::seconds LOCK_STALE_AFTER{20};
inline constexpr std::chrono::milliseconds LOCK_RETRY_INTERVAL{40};

// DORVO_SIGNIN_DIR as it is, else XDG_RUNTIME_DIR (or TMPDIR when it is an
// absolute path, else /tmp) joined with "dorvo-signin-" and the 32-bit
// FNV-1a hash of HOME in eight hex digits. Reads the environment on every
// call; touches no file.
std::filesystem::path shared_signin_dir();
// The hash part of the folder name: FNV-1a over the bytes of HOME, low 32
// bits; the offset basis alone when HOME is unset or not UTF-8.
std::uint32_t home_hash(const char* home);

// Creates the folder (mode 0700) and any missing parents, and checks that
// it is a real folder (not a link, also when named with a trailing slash)
// of this user that neither its group nor other users can write to. The
// text names the folder and says what is wrong.
std::expected<void, std::string> ensure_signin_folder(const std::filesystem::path& folder);

struct DeviceLockError {
  enum class Kind { Busy, Io };
  Kind kind;
  std::string message;  // the operating system's text for Io

  static DeviceLockError busy() { return {Kind::Busy, "busy"}; }
  static DeviceLockError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

// The held lock. Moving hands it on; the end of its scope releases it.
class DeviceLockGuard {
 public:
  DeviceLockGuard(DeviceLockGuard&& other) noexcept;
  DeviceLockGuard& operator=(DeviceLockGuard&& other) noexcept;
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
  ~DeviceLockGuard();

  const std::filesystem::path& path() const { return path_; }
  bool owned() const { return owned_; }

 private:
  friend std::expected<DeviceLockGuard, DeviceLockError> acquire_device_lock(const std::filesystem::path&,
                                                                             std::chrono::milliseconds);
  friend void release_device_lock(DeviceLockGuard&);

  // What this holder wrote, to tell its own file from one that another
  // holder made after taking this one for stale.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t written_ns = 0;
    std::size_t pid_bytes = 0;  // how much of the pid the file took
  };
  DeviceLockGuard(std::filesystem::path path, Identity identity)
      : path_(std::move(path)), identity_(identity), owned_(true) {}

  std::filesystem::path path_;
  Identity identity_;
  bool owned_ = false;
};

// Takes the lock of the folder, waiting up to `wait` (sleeping
// LOCK_RETRY_INTERVAL between attempts) while another holder has it.
// Blocks the calling thread.
std::expected<DeviceLockGuard, DeviceLockError> acquire_device_lock(const std::filesystem::path& folder,
                                                                    std::chrono::milliseconds wait);

// Removes the lock file if the guard owns it and the file is still the one
// this holder wrote; a second release does nothing.
void release_device_lock(DeviceLockGuard& guard);

// Whether a lock file of this age (now minus its last write) is abandoned.
// A negative age, from a clock that has gone back, is a live lock.
constexpr bool lock_age_is_stale(std::chrono::nanoseconds age) { return age > LOCK_STALE_AFTER; }

// The stamp of the last sign-out everywhere in ms since the Unix epoch, or 0
// for none: a missing, unreadable or damaged file, one that is not a plain
// file (a link, a FIFO), one over 4096 bytes, or a folder that
// ensure_signin_folder refuses. Never fails or blocks.
std::int64_t read_signed_out_at(const std::filesystem::path& folder);

// The stamp a sign-out everywhere writes: now, but always past the previous
// one, also when the clock has gone back.
constexpr std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous) {
  if (previous == INT64_MAX) return previous;  // cannot move further; stays newest
  return now > previous ? now : previous + 1;
}

// Creates the folder and writes the next stamp; the value written, or none
// when the folder or the file could not be written.
std::optional<std::int64_t> advance_signed_out_at(const std::filesystem::path& folder);

}  // namespace dorvo::signin
