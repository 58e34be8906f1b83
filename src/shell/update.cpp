#include "shell/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/window.h"
#include "platform/fatal.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/text.h"
#include "shell/base64.h"

namespace dorvo::shell {
namespace {

namespace fs = std::filesystem;

constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
constexpr mode_t INSTALLER_FILE_MODE = 0600;
// An AppImage is started as a program of its own, which needs the execute bit.
constexpr mode_t RUNNABLE_INSTALLER_MODE = 0700;

// Every file is opened without following a link (one planted at the
// file's place is refused); O_NONBLOCK: a FIFO there cannot hold the main
// thread (no effect on files).
constexpr int FILE_FLAGS = O_NONBLOCK;

using platform::Fd;
using platform::system_error_text;

enum class FolderUse { Create, Existing };

// Why the download folder was not opened: `unsafe` when it is there but
// not a private folder of ours, with the folder and the reason in the text.
struct FolderError {
  std::string text;
  bool unsafe = false;
};

FolderError unsafe_folder(const fs::path& folder, std::string_view why) {
  return {std::string(UPDATE_FOLDER_REFUSED) + folder.string() + " " + std::string(why), true};
}

// The download folder, opened so that files are reached relative to it (a
// folder swapped afterwards cannot redirect them). It must be a real folder,
// not a symbolic link, owned by us and writable by nobody else.
std::expected<Fd, FolderError> open_private_folder(const fs::path& folder, FolderUse use) {
  if (use == FolderUse::Create) {
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error) return std::unexpected(FolderError{error.message()});
    // Made closed from the start: a folder made open and then closed could
    // be entered meanwhile.
    if (::mkdir(folder.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST)
      return std::unexpected(FolderError{system_error_text(errno)});
  }
  auto opened = platform::open_no_follow(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) {
    int error = opened.error();
    if (error != ELOOP && error != ENOTDIR) return std::unexpected(FolderError{system_error_text(error)});
    // O_DIRECTORY answers a link with ENOTDIR as well.
    struct stat link;
    bool is_link = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return std::unexpected(unsafe_folder(folder, is_link ? "is a symbolic link" : "is not a folder"));
  }
  Fd dir = std::move(*opened);
  struct stat info;
  if (::fstat(dir.get(), &info) != 0) return std::unexpected(FolderError{system_error_text(errno)});
  if (!S_ISDIR(info.st_mode)) return std::unexpected(unsafe_folder(folder, "is not a folder"));
  if (info.st_uid != ::geteuid()) return std::unexpected(unsafe_folder(folder, "belongs to another user"));
  if ((info.st_mode & S_IWOTH) != 0) return std::unexpected(unsafe_folder(folder, "can be written by every user"));
  if ((info.st_mode & S_IWGRP) != 0) return std::unexpected(unsafe_folder(folder, "can be written by its group"));
  return dir;
}

// Appends to an existing installer file; the file is not created.
std::expected<void, std::string> append_to_installer(const fs::path& path, std::string_view bytes) {
  auto dir = open_private_folder(path.parent_path(), FolderUse::Existing);
  if (!dir) return std::unexpected(std::move(dir.error().text));
  auto file = platform::open_no_follow_at(*dir, path.filename(), O_WRONLY | O_APPEND | FILE_FLAGS);
  if (!file) return std::unexpected(system_error_text(file.error()));
  if (auto written = platform::write_all(file->get(), bytes); !written)
    return std::unexpected(system_error_text(written.error));
  if (auto closed = file->close(); !closed) return std::unexpected(system_error_text(closed.error()));
  return {};
}

struct InstallerFile {
  Fd fd;
  std::uint64_t size;
};

// The downloaded file, opened for its size and mode. A folder that is no
// longer private is said so; every other failure is an incomplete download.
std::expected<InstallerFile, std::string> open_installer(const fs::path& path) {
  auto dir = open_private_folder(path.parent_path(), FolderUse::Existing);
  if (!dir) {
    if (dir.error().unsafe) return std::unexpected(std::move(dir.error().text));
    return std::unexpected(std::string(INCOMPLETE_DOWNLOAD));
  }
  auto opened = platform::open_no_follow_at(*dir, path.filename(), O_RDONLY | FILE_FLAGS);
  if (!opened) return std::unexpected(std::string(INCOMPLETE_DOWNLOAD));
  Fd file = std::move(*opened);
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(std::string(INCOMPLETE_DOWNLOAD));
  return InstallerFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The path as JSON text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path) { return platform::to_well_formed_utf8(path.native()); }

}  // namespace

fs::path update_folder() {
  if (auto runtime = platform::get_env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/'))
    return fs::path(*runtime) / UPDATE_FOLDER;
  return platform::temp_dir() / (std::string(UPDATE_FOLDER) + "-" + std::to_string(::geteuid()));
}

std::string clean_installer_name(std::string_view filename) {
  if (auto slash = filename.find_last_of("/\\"); slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  std::string name;
  for (char c : filename) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
    if (keep) name.push_back(c);
  }
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of('.') - first + 1);
}

std::optional<InstallerKind> installer_kind(std::string_view name) {
  std::string lower = ascii_lower(name);
  if (lower.ends_with(".exe")) return InstallerKind::Exe;
  if (lower.ends_with(".msi")) return InstallerKind::Msi;
  if (lower.ends_with(".appimage")) return InstallerKind::AppImage;
  if (lower.ends_with(".deb")) return InstallerKind::Deb;
  return std::nullopt;
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(percent, 100.0));  // never negative, never above 100
}

InstallerLaunch installer_launch(const fs::path& path) {
  std::string file = path.string();
  auto kind = installer_kind(path.filename().native());
  if (kind == InstallerKind::Exe || kind == InstallerKind::Msi)
    return {"cmd", {"/C", "start", "", file, "/S", "/UPDATE", "/R"}, platform::ConsoleWindow::Suppressed};
  if (kind == InstallerKind::AppImage) return {file, {}, platform::ConsoleWindow::Default};
  return {"xdg-open", {file}, platform::ConsoleWindow::Default};
}

CommandResult dorvo_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total) {
  std::string name = clean_installer_name(filename);
  if (name.empty() || name.size() > MAX_INSTALLER_NAME) return command_error(std::string(BAD_INSTALLER_NAME));
  if (!installer_kind(name)) return command_error(std::string(UNSUPPORTED_INSTALLER_KIND));

  fs::path folder = update_folder();
  auto dir = open_private_folder(folder, FolderUse::Create);
  if (!dir) return command_error(std::move(dir.error().text));
  auto file = platform::open_no_follow_at(*dir, name, O_WRONLY | O_CREAT | O_TRUNC | FILE_FLAGS, INSTALLER_FILE_MODE);
  if (!file) return command_error(system_error_text(file.error()));
  if (auto closed = file->close(); !closed) return command_error(system_error_text(closed.error()));

  fs::path path = folder / name;
  {
    std::lock_guard lock(slot.mutex);
    slot.pending = PendingInstaller{.path = path, .total = total, .received = 0};
  }
  return path_text(path);
}

CommandResult dorvo_update_chunk(const frame::App& app, UpdateSlot& slot, std::string_view data) {
  auto bytes = base64_decode(data);
  if (!bytes) return command_error(std::string(BAD_BASE64));
  std::uint64_t received = 0, total = 0;
  {
    // Held across the write, so that chunks land in the order of their
    // calls and `received` always matches the file.
    std::lock_guard lock(slot.mutex);
    if (!slot.pending) return command_error(std::string(NO_DOWNLOAD));
    if (auto appended = append_to_installer(slot.pending->path, *bytes); !appended)
      return command_error(std::move(appended.error()));
    slot.pending->received += bytes->size();
    received = slot.pending->received;
    total = slot.pending->total;
  }
  emit_update_progress(app, received, total);
  return received;
}

CommandResult dorvo_update_install(const frame::App& app, UpdateSlot& slot) {
  PendingInstaller pending;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.pending) return command_error(std::string(NO_DOWNLOAD));
    pending = *slot.pending;
  }
  auto file = open_installer(pending.path);
  if (!file) return command_error(std::move(file.error()));
  if (file->size == 0 || file->size != pending.received) return command_error(std::string(INCOMPLETE_DOWNLOAD));
  if (pending.total != 0 && pending.total != pending.received) return command_error(std::string(SIZE_MISMATCH));

  InstallerLaunch launch = installer_launch(pending.path);
  bool runs_itself = installer_kind(pending.path.filename().native()) == InstallerKind::AppImage;
  if (runs_itself && ::fchmod(file->fd.get(), RUNNABLE_INSTALLER_MODE) != 0)
    return command_error(std::string(FAILED_TO_START) + system_error_text(errno));
  (void)file->fd.close();  // read only: nothing to lose

  platform::ProcessSpawnOptions options;
  options.completion = platform::ProcessCompletion::Detach;
  options.stdout_stream = platform::OutputStream::Null;
  options.stderr_stream = platform::OutputStream::Null;
  options.console = launch.console;
  auto started = platform::run_process(launch.program, launch.args, options);
  if (!started) return command_error(std::string(FAILED_TO_START) + started.error());

  try {
    std::thread(exit_after_installer_start, app).detach();
  } catch (const std::system_error& e) {
    platform::fatal(std::string("failed to spawn thread: ") + e.what());
  }
  return path_text(pending.path);
}

void emit_update_progress(const frame::App& app, std::uint64_t received, std::uint64_t total) {
  nlohmann::ordered_json payload = {
      {"received", received}, {"total", total}, {"percent", update_percent(received, total)}};
  (void)app.emit(UPDATE_PROGRESS_EVENT, payload);
}

void exit_after_installer_start(frame::App app) {
  std::this_thread::sleep_for(EXIT_DELAY);
  // Without the exit clean-up, as at the loop's own end: tasks may still
  // be at work.
  if (app.loop_ended()) platform::end_process(0);
  app.exit(0);
}

}  // namespace dorvo::shell
