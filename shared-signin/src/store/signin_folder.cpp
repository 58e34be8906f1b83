#include "store/signin_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/text.h"
#include "store/log.h"
#include "store/record.h"

namespace dorvo::signin {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t FNV_OFFSET_BASIS = 0x84222325;
constexpr std::uint32_t FNV_PRIME = 0x1B3;
constexpr char FALLBACK_TEMP_DIR[] = "/tmp";
// A stamp is at most 20 digits and a sign; anything this long is damaged.
constexpr std::size_t STAMP_MAX_BYTES = 4096;

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

std::int64_t to_ns(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t realtime_ns() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return to_ns(ts);
}

// An optional single sign, then ASCII digits only, within the 64-bit range.
std::optional<std::int64_t> parse_stamp(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;  // one sign at most
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The folder as lstat() must see it: "dir/" names what a link "dir" points
// to, so trailing slashes would let a link through the check below.
fs::path without_trailing_slashes(const fs::path& folder) {
  const std::string& text = folder.native();
  const auto last = text.find_last_not_of('/');
  if (last == std::string::npos) return text.empty() ? folder : fs::path("/");
  return fs::path(text.substr(0, last + 1));
}

// Why a folder is not fit to hold the lock and the stamp, if it is not: the
// base may be the shared /tmp, where another user could have put a folder
// or a link of their own under the expected name, and whoever else can
// write to the folder can plant a lock or a stamp in it.
std::optional<std::string> unsafe_folder(const fs::path& folder, const struct stat& st) {
  const std::string name = "the shared sign-in folder " + folder.string();
  if (S_ISLNK(st.st_mode)) return name + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return name + " is not a folder";
  if (st.st_uid != ::geteuid()) return name + " belongs to another user";
  if ((st.st_mode & S_IWOTH) != 0) return name + " can be written by every user";
  if ((st.st_mode & S_IWGRP) != 0) return name + " can be written by its group";
  return std::nullopt;
}

std::string process_id_text() { return std::to_string(static_cast<long long>(::getpid())); }

}  // namespace

std::uint32_t home_hash(const char* home) {
  std::uint32_t hash = FNV_OFFSET_BASIS;
  if (home == nullptr || !platform::is_valid_utf8(home)) return hash;
  for (const char* p = home; *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= FNV_PRIME;
  }
  return hash;
}

fs::path shared_signin_dir() {
  if (const char* dir = non_empty_env(SIGNIN_DIR_ENV)) return fs::path(dir);
  fs::path base;
  if (const char* runtime = non_empty_env("XDG_RUNTIME_DIR")) {
    base = runtime;
  } else if (const char* tmp = non_empty_env("TMPDIR"); tmp != nullptr && *tmp == '/') {
    // A relative one would put apps started in different folders apart.
    base = tmp;
  } else {
    base = FALLBACK_TEMP_DIR;
  }
  char name[sizeof SIGNIN_DIR_PREFIX + 8];
  std::snprintf(name, sizeof name, "%s%08x", SIGNIN_DIR_PREFIX, static_cast<unsigned>(home_hash(std::getenv("HOME"))));
  return base / name;
}

std::expected<void, std::string> ensure_signin_folder(const fs::path& named) {
  const fs::path folder = without_trailing_slashes(named);
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(platform::system_error_text(errno));
    if (folder.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(folder.parent_path(), ec);
      if (ec) return std::unexpected(ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(platform::system_error_text(errno));
    }
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(platform::system_error_text(errno));
  }
  if (auto reason = unsafe_folder(folder, st)) return std::unexpected(std::move(*reason));
  return {};
}

DeviceLockGuard::DeviceLockGuard(DeviceLockGuard&& other) noexcept
    : path_(std::move(other.path_)), identity_(other.identity_), owned_(other.owned_) {
  other.owned_ = false;
}

DeviceLockGuard& DeviceLockGuard::operator=(DeviceLockGuard&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path_ = std::move(other.path_);
    identity_ = other.identity_;
    owned_ = other.owned_;
    other.owned_ = false;
  }
  return *this;
}

DeviceLockGuard::~DeviceLockGuard() { release_device_lock(*this); }

std::expected<DeviceLockGuard, DeviceLockError> acquire_device_lock(const fs::path& folder,
                                                                    std::chrono::milliseconds wait) {
  if (auto made = ensure_signin_folder(folder); !made) {
    // Callers answer only "busy"; this line says which folder and why.
    signin_log(made.error());
    return std::unexpected(DeviceLockError::io(made.error()));
  }
  const fs::path lock_path = folder / LOCK_FILE_NAME;
  const auto started = std::chrono::steady_clock::now();
  const std::string pid = process_id_text();

  for (;;) {
    auto fd = platform::open_no_follow(lock_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd) {
      // A failed write (a full disk) is ignored: the file still holds the
      // lock, and its release expects the part of the pid that got in.
      const std::size_t written = platform::write_all(fd->get(), pid).written;
      struct stat st{};
      DeviceLockGuard::Identity identity;
      if (::fstat(fd->get(), &st) == 0) {
        identity = {st.st_dev, st.st_ino, to_ns(st.st_mtim), written};
      }
      return DeviceLockGuard(lock_path, identity);
    }
    if (fd.error() != EEXIST) return std::unexpected(DeviceLockError::io(platform::system_error_text(fd.error())));

    // The metadata may be gone because the holder has just released; that
    // counts as live and the next attempt comes after the sleep.
    struct stat st{};
    if (::lstat(lock_path.c_str(), &st) == 0 &&
        lock_age_is_stale(std::chrono::nanoseconds(realtime_ns() - to_ns(st.st_mtim)))) {
      // A stale file that cannot be removed is waited on like a live one,
      // so that the loop never spins on it.
      if (::unlink(lock_path.c_str()) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - started >= wait) {
      return std::unexpected(DeviceLockError::busy());
    }
    std::this_thread::sleep_for(LOCK_RETRY_INTERVAL);
  }
}

void release_device_lock(DeviceLockGuard& guard) {
  if (!guard.owned_) return;
  guard.owned_ = false;
  // A holder slower than LOCK_STALE_AFTER may have lost the file to another
  // application that then made its own; remove only the file written here.
  struct stat st{};
  if (::lstat(guard.path_.c_str(), &st) != 0) return;
  const auto& id = guard.identity_;
  if (st.st_dev != id.device || st.st_ino != id.inode || to_ns(st.st_mtim) != id.written_ns) {
    return;
  }
  if (platform::read_to_end(guard.path_, 32) != process_id_text().substr(0, id.pid_bytes)) return;
  ::unlink(guard.path_.c_str());
}

std::int64_t read_signed_out_at(const fs::path& folder) {
  // A folder that another user could write to could hold a planted stamp
  // that signs this user out; such a folder has no stamp.
  const fs::path checked = without_trailing_slashes(folder);
  struct stat st{};
  if (::lstat(checked.c_str(), &st) != 0 || unsafe_folder(checked, st)) return 0;
  const auto text = platform::read_to_end(folder / STAMP_FILE_NAME, STAMP_MAX_BYTES);
  if (!text) return 0;
  return parse_stamp(platform::trim_white_space(*text)).value_or(0);
}

std::optional<std::int64_t> advance_signed_out_at(const fs::path& folder) {
  if (!ensure_signin_folder(folder)) return std::nullopt;
  const std::int64_t now = now_millis();
  const std::int64_t stamp = next_signed_out_at(now, read_signed_out_at(folder));
  // Replaced in one step: a reader sees the old stamp or the new one, never
  // a part, a crash leaves the old one, and whatever sits at the place (a
  // link, a FIFO, whose opening for writing would wait for a reader) is
  // replaced rather than opened.
  if (!platform::replace_file(folder / STAMP_FILE_NAME, std::to_string(stamp))) return std::nullopt;
  return stamp;
}

}  // namespace dorvo::signin
