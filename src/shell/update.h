// Page commands that download an installer in base64 chunks and start it:
// dorvo_update_begin, dorvo_update_chunk, dorvo_update_install.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "framework/app.h"
#include "platform/process.h"
#include "shell/update_slot.h"

namespace dorvo::shell {

inline constexpr std::string_view UPDATE_FOLDER = "dorvo-update";
inline constexpr std::size_t MAX_INSTALLER_NAME = 128;  // bytes
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "dorvo://update-progress";
inline constexpr std::chrono::milliseconds EXIT_DELAY{900};

inline constexpr std::string_view BAD_INSTALLER_NAME = "bad installer name";
inline constexpr std::string_view UNSUPPORTED_INSTALLER_KIND = "unsupported installer kind";
inline constexpr std::string_view BAD_BASE64 = "bad base64";
inline constexpr std::string_view NO_DOWNLOAD = "no download in progress";
inline constexpr std::string_view INCOMPLETE_DOWNLOAD = "incomplete download";
inline constexpr std::string_view SIZE_MISMATCH = "size mismatch";
inline constexpr std::string_view FAILED_TO_START = "Failed to start installer: ";
// A download folder that is not our own real folder, closed to others,
// could have its installer swapped before it is started. The answer goes
// on with the folder and why it is refused.
inline constexpr std::string_view UPDATE_FOLDER_REFUSED = "the update folder ";
// The setup step always registers the slot; this is a bug, not a state.
inline constexpr std::string_view NO_UPDATE_SLOT = "update slot not managed";

enum class InstallerKind { Exe, Msi, AppImage, Deb };

// Where downloads go, a folder of this user's own: "dorvo-update" in
// XDG_RUNTIME_DIR (an absolute path), which only the user can enter; else
// in the temporary folder, which all users share, "dorvo-update-" and the
// user id, so that a folder another user made first is not in the way.
std::filesystem::path update_folder();

// The last part of `filename` (after its last "/" or "\"), keeping only
// ASCII letters, digits, "-", "." and "_", without dots at either end.
// May be empty; the length is not checked here.
std::string clean_installer_name(std::string_view filename);
// By the ASCII lower-case ending, tested in the order .exe, .msi,
// .appimage, .deb.
std::optional<InstallerKind> installer_kind(std::string_view name);

// The progress in percent, rounded half away from zero, at most 100; -1
// when the total is not known (0).
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// How an installer is started: by its file name's kind.
struct InstallerLaunch {
  std::string program;
  std::vector<std::string> args;
  platform::ConsoleWindow console = platform::ConsoleWindow::Default;
};
InstallerLaunch installer_launch(const std::filesystem::path& path);

CommandResult dorvo_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total);
CommandResult dorvo_update_chunk(const frame::App& app, UpdateSlot& slot, std::string_view data);
CommandResult dorvo_update_install(const frame::App& app, UpdateSlot& slot);

// Sends "dorvo://update-progress" {received, total, percent} to every
// listener; a failure to send is ignored.
void emit_update_progress(const frame::App& app, std::uint64_t received, std::uint64_t total);
// The body of the thread that dorvo_update_install starts: after 900 ms
// asks the application to exit with code 0, or, when its event loop is
// already gone, ends the process with code 0.
void exit_after_installer_start(frame::App app);

}  // namespace dorvo::shell
