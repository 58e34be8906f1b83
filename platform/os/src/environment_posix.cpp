#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.h"
#include "platform/os.h"

namespace dorvo::platform {
std::optional<std::string> get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::expected<void, std::string> set_env_if_absent(std::string_view name, std::string_view value) {
  // overwrite = 0 is exactly "only when not present": an empty value counts as present.
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 0) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

std::filesystem::path temp_dir() {
  if (auto tmpdir = get_env("TMPDIR"); tmpdir && !tmpdir->empty()) {
    std::error_code ignored;
    // A relative TMPDIR is taken against the working folder of this moment,
    // so that later changes of that folder do not move our files.
    auto absolute = std::filesystem::absolute(*tmpdir, ignored);
    if (!absolute.empty()) return absolute;
  }
  return "/tmp";
}

namespace {

constexpr std::string_view DELETED_SUFFIX = " (deleted)";

bool same_file(const char* a, const char* b) {
  struct stat sa{}, sb{};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The AppImage runtime runs the program from the image mounted at APPDIR and
// names the image file in APPIMAGE. Both are inherited by whatever such a
// program starts, so they count only for a program inside APPDIR.
std::optional<std::filesystem::path> app_image_of(const std::filesystem::path& exe) {
  auto image = get_env("APPIMAGE");
  auto dir = get_env("APPDIR");
  if (!image || !dir || dir->empty() || !std::filesystem::path(*image).is_absolute()) return std::nullopt;
  auto inside = exe.lexically_normal().lexically_relative(std::filesystem::path(*dir).lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return std::filesystem::path(*image);
}

}  // namespace

std::expected<std::filesystem::path, std::string> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  // Once the program file is replaced or removed the kernel names it
  // "PATH (deleted)"; the file at PATH (the new one, after an update) is
  // what starting the program again means. A file whose name really ends
  // so is still the running one.
  std::string text = path.string();
  if (text.ends_with(DELETED_SUFFIX) && !same_file(text.c_str(), "/proc/self/exe"))
    path = text.substr(0, text.size() - DELETED_SUFFIX.size());
  if (auto image = app_image_of(path)) return *image;
  return path;
}

}  // namespace dorvo::platform
