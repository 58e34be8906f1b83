// Several processes contending for one folder's lock: never two holders at
// once. The test binary is its own contender: started with
// DORVO_LOCK_CONTENDER=FOLDER it runs the contender loop before the tests
// and exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "store/signin_folder.h"
#include "store_test_support.h"

extern char** environ;

namespace dorvo::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char CONTENDER_ENV[] = "DORVO_LOCK_CONTENDER";
constexpr int ROUNDS = 40;
constexpr int CONTENDERS = 4;
constexpr char HOLDER_MARK[] = "holder";
constexpr char COUNTER[] = "counter";

// Exit codes of a contender.
enum : int { OK = 0, NOT_TAKEN = 10, OVERLAP = 11 };

// Under the lock: claim an exclusive mark (fails if another holder is in),
// bump a counter with a read-modify-write that loses updates unless the
// holders really take turns, and give the mark back.
int contend(const fs::path& folder) {
  for (int round = 0; round < ROUNDS; ++round) {
    auto guard = acquire_device_lock(folder, 20s);
    if (!guard) return NOT_TAKEN;
    const fs::path mark = folder / HOLDER_MARK;
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return OVERLAP;
    ::close(fd);
    const std::string before = test::read_file(folder / COUNTER);
    const int value = before.empty() ? 0 : std::stoi(before);
    std::this_thread::sleep_for(1ms);
    test::write_file(folder / COUNTER, std::to_string(value + 1));
    ::unlink(mark.c_str());
  }
  return OK;
}

// Runs before main() when started as a contender.
const bool CONTENDER_DONE = [] {
  if (const char* folder = std::getenv(CONTENDER_ENV)) std::_Exit(contend(folder));
  return true;
}();

pid_t spawn_contender(const fs::path& folder) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(CONTENDER_ENV) + "=" + folder.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

TEST(DeviceLockAcrossProcesses, NeverTwoHoldersAtOnce) {
  (void)CONTENDER_DONE;
  test::TempDir tmp;
  const fs::path folder = tmp.path() / "signin";
  std::vector<pid_t> pids;
  for (int i = 0; i < CONTENDERS; ++i) {
    const pid_t pid = spawn_contender(folder);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), OK) << "10: lock not taken, 11: two holders at once";
  }
  EXPECT_EQ(test::read_file(folder / COUNTER), std::to_string(ROUNDS * CONTENDERS));
  EXPECT_FALSE(fs::exists(folder / LOCK_FILE_NAME));
}

}  // namespace
}  // namespace dorvo::signin
