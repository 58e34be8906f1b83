// The shared sign-in folder: where it is, the device lock in one process,
// and the signed-out stamp.
#include "store/signin_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "store/record.h"
#include "store_test_support.h"

namespace dorvo::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();

// The first usable choice wins: a non-empty DORVO_SIGNIN_DIR exactly as spelled, then a non-empty
// XDG_RUNTIME_DIR even if relative, then an absolute TMPDIR, then /tmp. All but the explicit
// folder get a subfolder whose suffix depends on HOME, so "/root" and "abc" end up apart, while an
// unset, empty or non-UTF-8 HOME share one suffix.
TEST(SharedSigninDir, ChoiceFromTheEnvironment) {
  using V = std::optional<std::string>;
  struct Case {
    const char* what;
    V signin_dir, runtime_dir, tmpdir, home;
    std::string expect;
  };
  const V unset;
  const Case cases[] = {
      {"explicit folder, used as it is", "/srv/x/", "/run/user/1", unset, "/root", "/srv/x/"},
      {"explicit relative folder", "rel/dir", "/run/user/1", unset, "/root", "rel/dir"},
      {"explicit folder not UTF-8", "/srv/\xFF", unset, unset, "/root", "/srv/\xFF"},
      {"empty explicit folder ignored", "", "/run/user/1", unset, "/root", "/run/user/1/dorvo-signin-d5b83f0a"},
      {"runtime folder", unset, "/run/user/1", unset, "/root", "/run/user/1/dorvo-signin-d5b83f0a"},
      {"relative runtime folder", unset, "run", unset, "/root", "run/dorvo-signin-d5b83f0a"},
      {"empty runtime folder: temp folder", unset, "", "/var/tmp", "/root", "/var/tmp/dorvo-signin-d5b83f0a"},
      {"no runtime folder, no TMPDIR", unset, unset, unset, "/root", "/tmp/dorvo-signin-d5b83f0a"},
      {"empty TMPDIR", unset, unset, "", "/root", "/tmp/dorvo-signin-d5b83f0a"},
      // Apps started from different working folders must meet in one folder.
      {"relative TMPDIR ignored", unset, unset, "rel", "/root", "/tmp/dorvo-signin-d5b83f0a"},
      {"relative TMPDIR with a dot", unset, "", "./tmp", "/root", "/tmp/dorvo-signin-d5b83f0a"},
      {"absolute TMPDIR with a trailing slash", unset, unset, "/var/tmp/", "/root", "/var/tmp/dorvo-signin-d5b83f0a"},
      {"HOME abc keeps the leading zero", unset, "/r", unset, "abc", "/r/dorvo-signin-0541574b"},
      {"HOME unset", unset, "/r", unset, unset, "/r/dorvo-signin-84222325"},
      {"HOME empty", unset, "/r", unset, "", "/r/dorvo-signin-84222325"},
      {"HOME not UTF-8", unset, "/r", unset, "/home/\xFF", "/r/dorvo-signin-84222325"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All four variables are given in each case, so the environment the tests are started from
    // cannot decide the outcome.
    ScopedEnv env({{"DORVO_SIGNIN_DIR", c.signin_dir},
                   {"XDG_RUNTIME_DIR", c.runtime_dir},
                   {"TMPDIR", c.tmpdir},
                   {"HOME", c.home}});
    // Paths compare element by element and a trailing slash counts as an empty last element, so
    // "/srv/x/" would not equal "/srv/x".
    EXPECT_EQ(shared_signin_dir(), fs::path(c.expect));
  }
}

// Choosing the folder only computes a path; creating it is left to ensure_signin_folder(), which
// the lock and the stamp rely on.
TEST(SharedSigninDir, TouchesNoFile) {
  TempDir tmp;
  ScopedEnv env({{"DORVO_SIGNIN_DIR", std::nullopt}, {"XDG_RUNTIME_DIR", tmp.path().string()}});
  const auto dir = shared_signin_dir();
  EXPECT_EQ(dir.parent_path(), tmp.path());
  EXPECT_FALSE(fs::exists(dir));
}

TEST(SigninFolder, CreatedPrivateWithItsParents) {
  TempDir tmp;
  const auto folder = tmp.path() / "a" / "b" / "dorvo-signin-x";
  ASSERT_TRUE(ensure_signin_folder(folder));
  struct stat st{};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_signin_folder(folder));  // an existing folder of ours is fine
}

// Each refusal names the folder and says why; the lock and the stamp are
// then neither taken nor read, and nothing is made in the folder.
TEST(SigninFolder, RefusesFoldersOthersCouldControl) {
  // Each case builds its folder in a new temporary folder, and the reason is the part of the
  // message that tells the refusals apart.
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& tmp)> make;  // gives the folder as the user names it
    const char* reason;
  };
  // The target is a private folder that would pass on its own, so the link is the only ground for
  // refusal. The spelling is appended as text to keep the trailing slashes.
  const auto link_to_real = [](const fs::path& tmp, const char* spelling) {
    fs::create_directory(tmp / "real");
    ::chmod((tmp / "real").c_str(), 0700);
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    return fs::path((tmp / "link").string() + spelling);
  };
  // The mode is set by a separate chmod() because the umask may strip the group and world write
  // bits when the folder is created.
  const auto with_mode = [](const fs::path& tmp, mode_t mode) {
    fs::create_directory(tmp / "dir");
    ::chmod((tmp / "dir").c_str(), mode);
    return tmp / "dir";
  };
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& t) { return link_to_real(t, ""); }, "is a symbolic link"},
      // lstat() follows a link named with a trailing slash.
      {"symbolic link with a trailing slash", [&](const fs::path& t) { return link_to_real(t, "/"); },
       "is a symbolic link"},
      {"symbolic link with two trailing slashes", [&](const fs::path& t) { return link_to_real(t, "//"); },
       "is a symbolic link"},
      {"world-writable", [&](const fs::path& t) { return with_mode(t, 01777); }, "can be written by every user"},
      {"group-writable", [&](const fs::path& t) { return with_mode(t, 0770); }, "can be written by its group"},
      {"group-writable with a trailing slash",
       [&](const fs::path& t) { return fs::path(with_mode(t, 0775).string() + "/"); }, "can be written by its group"},
      {"a file",
       [](const fs::path& t) {
         test::write_file(t / "file", "x");
         return t / "file";
       },
       "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path folder = c.make(tmp.path());
    const std::string named = folder.string();
    // Messages name the folder without its trailing slashes: ".../link//" is cut after the last
    // character that is not a slash, giving ".../link".
    const std::string plain = named.substr(0, named.find_last_not_of('/') + 1);

    const auto made = ensure_signin_folder(folder);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("the shared sign-in folder " + plain + " "), std::string::npos) << made.error();
    EXPECT_NE(made.error().find(c.reason), std::string::npos) << made.error();

    // The capture covers the lock attempt alone, so the comparison below proves that it logs
    // exactly one line.
    test::StderrCapture err;
    const auto refused = acquire_device_lock(folder, 0ms);
    // Callers answer "busy" alone; the log line tells the user what to fix.
    EXPECT_EQ(err.finish(), "[dorvo-signin] " + made.error() + "\n");
    ASSERT_FALSE(refused);
    // The kind must not be Busy: waiting or trying again cannot cure a refused folder.
    EXPECT_EQ(refused.error().kind, DeviceLockError::Kind::Io);
    EXPECT_EQ(refused.error().message, made.error());
    EXPECT_FALSE(advance_signed_out_at(folder));
    // "real" is the target of the links and "dir" the folder with the loose mode. The case of a
    // plain file has neither, so it passes the two checks and skips the planting.
    for (const char* inner : {"real", "dir"}) {
      EXPECT_FALSE(fs::exists(tmp.path() / inner / LOCK_FILE_NAME));
      EXPECT_FALSE(fs::exists(tmp.path() / inner / STAMP_FILE_NAME));
      if (!fs::is_directory(tmp.path() / inner)) continue;
      test::write_file(tmp.path() / inner / STAMP_FILE_NAME, "42");  // planted
      // The planted stamp is well formed and can be reached through the given path, so 0 shows
      // that the reader refuses the folder too.
      EXPECT_EQ(read_signed_out_at(folder), 0);
    }
  }
}

// Trailing slashes are no ground for refusal in themselves. This is the counterpart to the link
// cases above, where the same spelling must not hide the link.
TEST(SigninFolder, OwnPrivateFolderNamedWithTrailingSlashesIsFine) {
  TempDir tmp;
  const fs::path folder = tmp.path().string() + "//";
  ASSERT_TRUE(ensure_signin_folder(folder));
  EXPECT_TRUE(acquire_device_lock(folder, 0ms));
  EXPECT_EQ(advance_signed_out_at(folder).has_value(), true);
  EXPECT_NE(read_signed_out_at(folder), 0);
}

TEST(SigninFolder, RefusesAFolderOfAnotherUser) {
  // Only a privileged process may change a file's owner, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir tmp;
  const auto theirs = tmp.path() / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const auto refused = acquire_device_lock(theirs, 0ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DeviceLockError::Kind::Io);
  EXPECT_EQ(refused.error().message, "the shared sign-in folder " + theirs.string() + " belongs to another user");
  // Root can write into the folder despite its owner and mode, so the 0 below comes from the
  // ownership check and not from a failed read.
  test::write_file(theirs / STAMP_FILE_NAME, "42");
  EXPECT_EQ(read_signed_out_at(theirs), 0);
}

TEST(DeviceLock, HeldFileCarriesThePidAndGoesWithTheGuard) {
  TempDir tmp;
  // The folder does not exist yet; taking the lock creates it.
  const auto folder = tmp.path() / "signin";
  const auto lock_file = folder / LOCK_FILE_NAME;
  {
    auto guard = acquire_device_lock(folder, 0ms);
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_TRUE(guard->owned());
    EXPECT_EQ(guard->path(), lock_file);
    EXPECT_EQ(test::read_file(lock_file), std::to_string(::getpid()));

    // Moving hands over the duty to release. The source must stop owning the lock, or two guards
    // would answer for one file.
    DeviceLockGuard moved = std::move(*guard);
    EXPECT_FALSE(guard->owned());
    EXPECT_TRUE(moved.owned());
    // An explicit release removes the file and clears ownership, which is what turns the second
    // release below into a no-op.
    release_device_lock(moved);
    EXPECT_FALSE(fs::exists(lock_file));
    EXPECT_FALSE(moved.owned());

    // Someone else's lock now: a second release must leave it alone.
    test::write_file(lock_file, "1");
    release_device_lock(moved);
    EXPECT_TRUE(fs::exists(lock_file));
    // The planted file is fresh and would count as a live lock, so the acquire below, which does
    // not wait, would answer Busy.
    fs::remove(lock_file);
  }
  auto again = acquire_device_lock(folder, 0ms);
  EXPECT_TRUE(again);
}

TEST(DeviceLock, LiveLockGivesBusyAfterTheWait) {
  TempDir tmp;
  test::write_file(tmp.path() / LOCK_FILE_NAME, "1");
  for (auto wait : {0ms, 150ms}) {
    const auto started = std::chrono::steady_clock::now();
    const auto busy = acquire_device_lock(tmp.path(), wait);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, DeviceLockError::Kind::Busy);
    // Only the lower bound is checked: a loaded machine may take longer, but giving up before the
    // wait is over would be wrong.
    EXPECT_GE(std::chrono::steady_clock::now() - started, wait);
  }
  EXPECT_EQ(test::read_file(tmp.path() / LOCK_FILE_NAME), "1");
}

// A lock is stale only when strictly older than 20 s. A negative age, from a clock that was set
// back or a file dated ahead, counts as live, so such a lock is not taken away.
TEST(DeviceLock, AgeDecidesStaleness) {
  EXPECT_FALSE(lock_age_is_stale(19s));
  EXPECT_FALSE(lock_age_is_stale(20s));  // exactly 20 s is still live
  EXPECT_TRUE(lock_age_is_stale(20s + 1ns));
  EXPECT_TRUE(lock_age_is_stale(21s));
  EXPECT_FALSE(lock_age_is_stale(-1s));  // written "in the future"
  EXPECT_FALSE(lock_age_is_stale(-3600s));
}

// The file's text is "1" in all cases, so age alone decides whether it is taken.
TEST(DeviceLock, StaleFileIsTakenAtOnceAndFreshOrFutureOnesAreNot) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds age;
    bool taken;
  };
  const Case cases[] = {
      {"21 s old", 21s, true},
      {"an hour old", 3600s, true},
      {"19 s old", 19s, false},
      {"more than the wait in the future", -10s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const auto lock_file = tmp.path() / LOCK_FILE_NAME;
    test::write_file(lock_file, "1");
    // The age is set last because writing the file renews its modification time.
    test::set_age(lock_file, c.age);
    // A stale file must be taken without any wait. The others get 100 ms, too short for the 19 s
    // old file to pass 20 s or for the one dated 10 s ahead to reach the present.
    auto guard = acquire_device_lock(tmp.path(), c.taken ? 0ms : 100ms);
    ASSERT_EQ(guard.has_value(), c.taken);
    EXPECT_EQ(test::read_file(lock_file), c.taken ? std::to_string(::getpid()) : "1");
  }
}

TEST(DeviceLock, StaleFileThatCannotBeRemovedIsWaitedOn) {
  TempDir tmp;
  // A folder under the lock's name: unlink() fails on it even for root.
  const auto lock_path = tmp.path() / LOCK_FILE_NAME;
  fs::create_directory(lock_path);
  // At 60 s the entry counts as stale, so removal is tried and fails. The attempt must then end as
  // Busy after the wait, neither looping for ever nor reporting Io.
  test::set_age(lock_path, 60s);
  const auto busy = acquire_device_lock(tmp.path(), 200ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, DeviceLockError::Kind::Busy);
  EXPECT_TRUE(fs::is_directory(lock_path));
}

TEST(DeviceLock, OtherCreationErrorsAreIoAtOnce) {
  TempDir tmp;
  test::write_file(tmp.path() / "file", "x");
  // The parent is a regular file, so no folder can be made below it. The error is Io although 3 s
  // of waiting are allowed, since no holder exists whose release would help.
  const auto io = acquire_device_lock(tmp.path() / "file" / "sub", 3000ms);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, DeviceLockError::Kind::Io);
  EXPECT_FALSE(io.error().message.empty());
}

// Limits the size of files this process writes, as a full disk would:
// writes past the limit fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
  // the soft one again without privileges. Both the limit and the signal handler apply to the
  // whole process, so keep the object's scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back first, while the signal is still ignored; in the other order a write in
  // between could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  // A copy would restore the saved limit and handler a second time, perhaps in the middle of
  // another object's scope.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

// Release cannot depend on finding the process id in the file, because a full disk may have cut it
// short or left it out.
TEST(DeviceLock, ReleaseRemovesTheLockWhoseProcessIdCouldNotBeWritten) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* what;
    rlim_t limit;
  };
  const Case cases[] = {
      {"nothing written", 0},
      {"part of the process id written", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limit > 0 && pid.size() <= c.limit) continue;  // the whole id would fit
    TempDir tmp;
    const auto lock_file = tmp.path() / LOCK_FILE_NAME;
    // Declared outside the limited block so that the guard outlives it: the lock is taken on the
    // "full disk" but checked and released under the normal limit.
    std::optional<DeviceLockGuard> guard;
    {
      FileSizeLimit full(c.limit);
      auto taken = acquire_device_lock(tmp.path(), 0ms);
      ASSERT_TRUE(taken) << taken.error().message;  // a failed pid write is ignored
      guard.emplace(std::move(*taken));
    }
    // With process id 4321, a limit of 0 leaves an empty file and a limit of 1 leaves "4".
    EXPECT_EQ(test::read_file(lock_file), pid.substr(0, c.limit));
    release_device_lock(*guard);
    EXPECT_FALSE(fs::exists(lock_file)) << "a lock left behind answers busy for 20 s";
    EXPECT_TRUE(acquire_device_lock(tmp.path(), 0ms));
  }
}

// Both holders are this one process, so both lock files carry the same process id. Release
// therefore has to tell its own file from a successor's by something other than the text.
TEST(DeviceLock, ReleaseLeavesAFileThatAnotherHolderTookOver) {
  TempDir tmp;
  const auto lock_file = tmp.path() / LOCK_FILE_NAME;
  auto slow = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(slow);
  // 25 s is past the 20 s limit, so the next attempt takes the lock over although the first guard
  // still believes it owns it.
  test::set_age(lock_file, 25s);  // the slow holder overstayed
  auto next = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(next);  // took the file for stale and made its own

  release_device_lock(*slow);
  EXPECT_TRUE(fs::exists(lock_file)) << "the slow holder removed the new holder's lock";
  release_device_lock(*next);
  EXPECT_FALSE(fs::exists(lock_file));
}

// The lock must also work between threads of one process, where a check that only compared process
// ids would see its own.
TEST(DeviceLock, TwoThreadsExcludeEachOther) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(first);
  std::atomic<bool> second_has_it{false};
  std::thread second([&] {
    auto guard = acquire_device_lock(tmp.path(), 5000ms);
    second_has_it = guard.has_value();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(second_has_it);  // still waiting while the first holds it
  // Release before joining: the second thread waits up to 5 s for the lock, and joining first
  // would let that wait run out.
  release_device_lock(*first);
  second.join();
  EXPECT_TRUE(second_has_it);
}

// A stamp is a signed 64-bit decimal with at most one sign, and white space around it, Unicode
// spaces included, is dropped. Anything else reads as 0, the same as no stamp. A value out of
// range is not clamped: one above the largest gives 0.
TEST(SignedOutStamp, ReadingRules) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::int64_t expect;
  };
  // In the Unicode case the literal is split before 42 because a \x escape takes in every hex
  // digit that follows it. The last case ends in a valid number, so its 0 comes from the size of
  // the file.
  const Case cases[] = {
      {"no file", std::nullopt, 0},
      {"plain", "1700000000000", 1700000000000},
      {"space, 42, line feed", " 42\n", 42},
      {"Unicode spaces",
       "\xC2\xA0\xE3\x80\x80" "42\xE2\x80\xA8", 42},
      {"plus sign", "+5", 5},
      {"minus", "-7", -7},
      {"largest", "9223372036854775807", I64_MAX},
      {"smallest", "-9223372036854775808", I64_MIN},
      {"one above the largest", "9223372036854775808", 0},
      {"minus alone", "-", 0},
      {"plus alone", "+", 0},
      {"two signs", "+-5", 0},
      {"two minus signs", "--5", 0},
      {"digits then letters", "12abc", 0},
      {"fraction", "1.5", 0},
      {"exponent", "1e3", 0},
      {"group separator", "1,000", 0},
      {"inner space", "1 000", 0},
      {"hexadecimal", "0x10", 0},
      {"empty", "", 0},
      {"not UTF-8", "42\xFF", 0},
      {"huge file of spaces", std::string(10000, ' ') + "42", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    if (c.content) test::write_file(tmp.path() / STAMP_FILE_NAME, *c.content);
    EXPECT_EQ(read_signed_out_at(tmp.path()), c.expect);
  }
}

// Only a regular file counts as a stamp. The link is refused even though its target holds a valid
// 42, and a missing folder reads like a missing file.
TEST(SignedOutStamp, OddFilesReadAsNoStamp) {
  TempDir tmp;
  const auto stamp = tmp.path() / STAMP_FILE_NAME;
  ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0);  // would block a plain read
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
  fs::remove(stamp);
  test::write_file(tmp.path() / "elsewhere", "42");
  fs::create_symlink(tmp.path() / "elsewhere", stamp);
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
  EXPECT_EQ(read_signed_out_at(tmp.path() / "missing"), 0);
}

// The result is the larger of the clock and the last stamp plus one, so a later sign-out gets a
// higher stamp even within the same millisecond or after the clock was set back. At the largest
// value there is no room left and the stamp stays where it is.
TEST(SignedOutStamp, NextStampAlwaysMovesForward) {
  EXPECT_EQ(next_signed_out_at(1000, 0), 1000);
  EXPECT_EQ(next_signed_out_at(1000, 999), 1000);
  EXPECT_EQ(next_signed_out_at(1000, 1000), 1001);
  EXPECT_EQ(next_signed_out_at(1000, 5000), 5001);  // the clock went back
  EXPECT_EQ(next_signed_out_at(1000, -5), 1000);
  EXPECT_EQ(next_signed_out_at(1000, I64_MAX), I64_MAX);  // no overflow
}

TEST(SignedOutStamp, AdvanceWritesDecimalWithoutLineBreak) {
  TempDir tmp;
  // Neither "new" nor "signin" exists, so advancing the stamp has to create the folder first.
  const auto folder = tmp.path() / "new" / "signin";
  const auto before = now_millis();
  const auto first = advance_signed_out_at(folder);
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before);
  EXPECT_EQ(test::read_file(folder / STAMP_FILE_NAME), std::to_string(*first));

  test::write_file(folder / STAMP_FILE_NAME, "99999999999999");  // far in the future
  // The result is an optional; comparing it with a number also fails if it is empty.
  EXPECT_EQ(advance_signed_out_at(folder), 100000000000000);
  EXPECT_EQ(read_signed_out_at(folder), 100000000000000);

  test::write_file(folder / STAMP_FILE_NAME, "garbage");
  const auto now = now_millis();
  const auto fresh = advance_signed_out_at(folder);
  ASSERT_TRUE(fresh);
  EXPECT_GE(*fresh, now);
  // One minute of slack is enough to show that the far-off stamp from before leaves no trace once
  // the file is unreadable as a number.
  EXPECT_LT(*fresh, now + 60'000);
}

// The stamp is written beside its place and renamed over it: whatever is
// there (a link, a FIFO, a folder's planted file) is replaced, never written
// through, and no temporary file stays.
TEST(SignedOutStamp, AdvanceReplacesWhateverIsAtTheStampsPlace) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& stamp, const fs::path& victim)> make;
  };
  const Case cases[] = {
      // Opening one for writing would wait for a reader for ever.
      {"a FIFO", [](const fs::path& stamp, const fs::path&) { ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0); }},
      {"a symbolic link", [](const fs::path& stamp, const fs::path& victim) { fs::create_symlink(victim, stamp); }},
      {"a plain file", [](const fs::path& stamp, const fs::path&) { test::write_file(stamp, "12"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    // The victim lies outside the sign-in folder, so the listing at the end sees only what the
    // stamp's writer left there.
    const auto victim = tmp.path() / "victim";
    test::write_file(victim, "keep");
    const auto folder = tmp.path() / "signin";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    const auto stamp = folder / STAMP_FILE_NAME;
    c.make(stamp, victim);

    const auto before = now_millis();
    // Run in another thread, so that a writer stuck on the FIFO becomes a failed assertion after
    // 10 s and not a test that never ends.
    auto written = std::async(std::launch::async, [&] { return advance_signed_out_at(folder); });
    const bool finished = written.wait_for(10s) == std::future_status::ready;
    if (!finished) {
      // A reader at last, so that the stuck writer ends and the test can.
      const int reader = ::open(stamp.c_str(), O_RDONLY | O_NONBLOCK);
      // This has to finish before the assertion below returns: the destructor of a future from
      // std::async waits for its task, so a stuck writer would hang the test there.
      written.wait();
      if (reader >= 0) ::close(reader);
    }
    ASSERT_TRUE(finished) << "writing the stamp hung";
    const auto value = written.get();
    ASSERT_TRUE(value);
    EXPECT_GE(*value, before);
    // symlink_status() does not follow links, so a link left in place would fail here even though
    // its target is a regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(stamp)));
    EXPECT_EQ(test::read_file(stamp), std::to_string(*value));
    EXPECT_EQ(test::read_file(victim), "keep");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Exactly one name may be left, which rules out a forgotten temporary file.
    EXPECT_EQ(names, std::vector<std::string>{STAMP_FILE_NAME});
  }
}

TEST(SignedOutStamp, AdvanceThatCannotWriteLeavesTheStampAndNoTemporaryFile) {
  TempDir tmp;
  const auto folder = tmp.path() / "signin";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  test::write_file(folder / STAMP_FILE_NAME, "42");
  {
    // With a limit of 0 files can still be created, but writing the first byte fails. The failure
    // thus comes after the temporary file may exist and before it could replace the stamp.
    FileSizeLimit full(0);
    EXPECT_FALSE(advance_signed_out_at(folder));
  }
  EXPECT_EQ(test::read_file(folder / STAMP_FILE_NAME), "42");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  // The one entry is the old stamp, so the temporary file was removed on the failure path as well.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace dorvo::signin
