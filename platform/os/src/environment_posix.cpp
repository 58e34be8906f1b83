#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/os.h"

namespace dorvo::platform {
namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace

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

std::expected<std::filesystem::path, std::string> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace dorvo::platform
