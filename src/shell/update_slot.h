// The state of an installer download, shared by the update commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace dorvo::shell {

struct PendingInstaller {
  std::filesystem::path path;
  std::uint64_t total = 0;     // as announced; 0 when not told
  std::uint64_t received = 0;  // decoded bytes written so far
};

// One per application, created empty by the setup step.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<PendingInstaller> pending;
};

}  // namespace dorvo::shell
