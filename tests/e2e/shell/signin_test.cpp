// Shared sign-in as the real program meets it: the sign-out watch of the
// main window (a stamp written by another application clears the window's
// cookies and sends it back to its start address) and the two sign-in
// flags of the command line. The shared record lives in the session's
// Secret Service; every test starts and ends with it empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "api/context.h"
#include "dorvo/settings.h"
#include "shell_harness.h"
#include "store/record.h"
#include "store/signin_folder.h"

namespace {

using namespace dorvo;
using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;
using Stream = OutputLine::Stream;

constexpr std::string_view SIGNED_OUT_ELSEWHERE =
    "[dorvo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
constexpr auto FLAG_EXIT_WAIT = 15s;
// Longer than the watch's first wait (1.5 s): its first check comes before
// the first page is committed.
constexpr auto SLOW_PAGE = 3000ms;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellSignin : public testing::Test {
 protected:
  void SetUp() override {
    HarnessOptions options;
    options.signin_api = true;
    options.pages[std::string(PANEL_PATH)].body = panel_page("main");
    options.pages["/app/cold-chain/inner"].body = panel_page("inner");
    options.pages["/app/cold-chain/slow"] = {.body = panel_page("slow"), .delay = SLOW_PAGE};
    auto harness = ShellHarness::start(std::move(options));
    ASSERT_TRUE(harness) << harness.error();
    shell_ = std::move(*harness);
    // The program's context, with the settings the program gives.
    signin::SigninSettings program;
    program.api_base = settings::SIGNIN_API_BASE;
    program.vault_service = settings::SIGNIN_VAULT_SERVICE;
    program.trusted_ca_file = settings::TEST_CERT_FILE;
    context_ = signin::make_signin_context(program, shell_->signin_dir());
    ASSERT_TRUE(signin::delete_shared_record(context_)) << "the Secret Service cannot be reached";
  }

  void TearDown() override {
    if (shell_) shell_->stop_program();
    if (context_.vault) (void)signin::delete_shared_record(context_);
  }

  void store_record() {
    auto record = signin::make_shared_record("user-7", "refresh-token-0123456789abcdef");
    ASSERT_TRUE(record);
    ASSERT_TRUE(signin::store_shared_record(context_, signin::encode_shared_record(*record)));
  }

  bool record_present() {
    auto loaded = signin::load_shared_record(context_);
    EXPECT_TRUE(loaded) << "the vault failed";
    return loaded && loaded->has_value();
  }

  struct Outcome {
    std::optional<int> code;
    std::string out, err;
    std::chrono::milliseconds took;
  };

  Outcome run_flags(std::vector<std::string> args, bool shared_signin = false,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    const auto started = std::chrono::steady_clock::now();
    auto launched = shell_->launch({.args = std::move(args), .env = std::move(env), .shared_signin = shared_signin});
    EXPECT_TRUE(launched) << launched.error();
    if (!launched) return {};
    Outcome o;
    o.code = shell_->program().wait(FLAG_EXIT_WAIT);
    o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    shell_->program().terminate();  // the end of its output
    o.out = shell_->program().text(Stream::Out);
    o.err = shell_->program().text(Stream::Err);
    return o;
  }

  std::unique_ptr<ShellHarness> shell_;
  signin::SigninContext context_;
};

// ---- the sign-out watch -----------------------------------------------------

TEST_F(ShellSignin, AStampFromAnotherAppClearsTheCookiesAndSendsTheWindowBackToItsStart) {
  const std::string start = "https://localhost/app/cold-chain?standalone=1&from=watch";
  ASSERT_TRUE(shell_->launch({.args = {start}, .shared_signin = true}));
  EXPECT_TRUE(shell_->program().wait_for_line(Stream::Err, "[dorvo-signin] start: own sign-in (no-record)"));
  auto first = shell_->wait_for_load("main");
  ASSERT_TRUE(first) << "the panel never loaded";
  EXPECT_EQ((*first)["href"], start);
  EXPECT_EQ((*first)["cookie"], "");

  // A cookie of the panel, seen again by the next page: it is kept.
  ASSERT_TRUE(shell_->run_js(
      "main",
      "document.cookie = 'probe=1; path=/; max-age=3600; secure; samesite=lax';" "setTimeout(function () { location.href = '/app/cold-chain/inner'; }, 50);"));
  auto inner = shell_->wait_for_load("inner");
  ASSERT_TRUE(inner) << "the panel's second page never loaded";
  ASSERT_EQ((*inner)["cookie"], "probe=1");

  // Another application signs out everywhere.
  const std::size_t before = shell_->reports().size();
  const auto stamped = std::chrono::steady_clock::now();
  std::ofstream(shell_->signin_dir() / signin::STAMP_FILE_NAME) << signin::now_millis();
  auto back = shell_->wait_for_load("main", before, nullptr, 5s);
  ASSERT_TRUE(back) << "the window did not go back to its start address";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stamped);
  RecordProperty("stamp_to_reload_ms", std::to_string(took.count()));
  EXPECT_EQ((*back)["href"], start) << "not the start address";
  EXPECT_EQ((*back)["cookie"], "") << "the cookies were not cleared";
  EXPECT_TRUE(shell_->program().wait_for_line(Stream::Err, SIGNED_OUT_ELSEWHERE, 2s));

  // The same stamp once more is no news: no second clearing, no reload.
  const std::size_t settled = shell_->reports().size();
  const std::string stamp = read_text(shell_->signin_dir() / signin::STAMP_FILE_NAME);
  std::ofstream(shell_->signin_dir() / signin::STAMP_FILE_NAME) << stamp;
  std::this_thread::sleep_for(2500ms);  // more than one watch interval
  EXPECT_FALSE(shell_->wait_for_load("main", settled, nullptr, 0ms));
  EXPECT_EQ(shell_->program().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 1u);

  // No shared record: the hand-off asked the sign-in API nothing.
  EXPECT_TRUE(shell_->signin_api().record().requests.empty());
}

TEST_F(ShellSignin, AStampIsNoticedAlsoWhenTheFirstPageCameSlowly) {
  const std::string start = "https://localhost/app/cold-chain/slow?standalone=1";
  ASSERT_TRUE(shell_->launch({.args = {start}, .shared_signin = true}));
  auto first = shell_->wait_for_load("slow", 0, nullptr, DEFAULT_WAIT + SLOW_PAGE);
  ASSERT_TRUE(first) << "the panel never loaded";
  EXPECT_EQ((*first)["href"], start);

  const std::size_t before = shell_->reports().size();
  std::ofstream(shell_->signin_dir() / signin::STAMP_FILE_NAME) << signin::now_millis();
  // One watch interval, then the slow start page once more.
  auto back = shell_->wait_for_load("slow", before, nullptr, 5s + SLOW_PAGE);
  ASSERT_TRUE(back) << "the stamp was not noticed: the watch had ended";
  EXPECT_EQ((*back)["href"], start);
  EXPECT_EQ(shell_->program().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 1u);
}

TEST_F(ShellSignin, WithSharedSignInOffAStampChangesNothing) {
  ASSERT_TRUE(shell_->launch({.shared_signin = false}));
  EXPECT_TRUE(shell_->program().wait_for_line(Stream::Err, "[dorvo-signin] start: off"));
  ASSERT_TRUE(shell_->wait_for_load("main"));
  const std::size_t before = shell_->reports().size();
  std::ofstream(shell_->signin_dir() / signin::STAMP_FILE_NAME) << signin::now_millis();
  std::this_thread::sleep_for(2500ms);  // more than one watch interval
  EXPECT_FALSE(shell_->wait_for_load("main", before, nullptr, 0ms));
  EXPECT_EQ(shell_->program().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 0u);
}

// ---- the sign-in flags --------------------------------------------------------

struct StateCase {
  bool record;
  std::vector<std::string> args;
  bool shared_signin;
  std::string_view line;
};

TEST_F(ShellSignin, SigninStatePrintsTheStateAndExitsWithZero) {
  const StateCase cases[] = {
      {false, {"--dorvo-signin-state"}, true, "shared sign-in: signed out\n"},
      {true, {"--dorvo-signin-state"}, true, "shared sign-in: signed in\n"},
      // The switch is for windows and commands, not for the flags.
      {true, {"--dorvo-signin-state"}, false, "shared sign-in: signed in\n"},
      // Anywhere in the list; with both flags only the state is told.
      {true, {"https://localhost/app/cold-chain", "--dorvo-signin-state"}, true, "shared sign-in: signed in\n"},
      {true, {"--dorvo-signout", "--dorvo-signin-state"}, true, "shared sign-in: signed in\n"},
      {true, {"--dorvo-signin-state", "--dorvo-signout"}, true, "shared sign-in: signed in\n"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(json(c.args).dump() + (c.record ? " with a record" : " without a record"));
    ASSERT_TRUE(signin::delete_shared_record(context_));
    if (c.record) store_record();
    auto o = run_flags(c.args, c.shared_signin);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.line);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(record_present(), c.record) << "the state flag changed the record";
  }
  EXPECT_FALSE(std::filesystem::exists(shell_->signin_dir() / signin::STAMP_FILE_NAME)) << "a state query signed out";
}

TEST_F(ShellSignin, SignoutRemovesTheRecordStampsTheFolderAndExitsWithZero) {
  struct Case {
    bool record;
    std::vector<std::string> args;
    std::string_view line;
  };
  const Case cases[] = {
      {false, {"--dorvo-signout"}, "shared sign-in: signed out (no record)\n"},
      {true, {"--dorvo-signout"}, "shared sign-in: signed out (record removed)\n"},
      // After an address: still the flag, and no window.
      {true, {"https://localhost/app/cold-chain", "--dorvo-signout"}, "shared sign-in: signed out (record removed)\n"},
  };
  const auto stamp_file = shell_->signin_dir() / signin::STAMP_FILE_NAME;
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.args).dump() + (c.record ? " with a record" : " without a record"));
    if (c.record) store_record();
    shell_->signin_api().reset();
    const std::int64_t before = signin::now_millis();
    auto o = run_flags(c.args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.line);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(record_present());
    // The stamp that tells the other applications.
    const std::string stamp = read_text(stamp_file);
    EXPECT_GE(std::stoll(stamp.empty() ? "0" : stamp), before) << "stamp \"" << stamp << "\"";
    EXPECT_FALSE(std::filesystem::exists(shell_->signin_dir() / signin::LOCK_FILE_NAME)) << "the lock was left";
    // A record's refresh token is logged out at the platform.
    bool logged_out = false;
    for (const auto& r : shell_->signin_api().record().requests)
      logged_out = logged_out || (r.method == "POST" && r.path == "/api/auth/logout");
    EXPECT_EQ(logged_out, c.record);
  }
  EXPECT_TRUE(shell_->loads("main").empty()) << "a flag run opened a window";
}

TEST_F(ShellSignin, SignoutFailsBusyWhileAnotherProcessHoldsTheDeviceLock) {
  store_record();
  // This test's process is the other application: it holds the lock for
  // the whole wait.
  auto lock = signin::acquire_device_lock(shell_->signin_dir(), 0ms);
  ASSERT_TRUE(lock);
  auto o = run_flags({"--dorvo-signout"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(o.out, "");
  EXPECT_GE(o.took, 2900ms) << "gave up before the lock wait of 3 s";
  EXPECT_LT(o.took, 10s);
  EXPECT_TRUE(record_present()) << "the record went although the lock was busy";
  EXPECT_EQ(read_text(shell_->signin_dir() / signin::LOCK_FILE_NAME), std::to_string(getpid()))
      << "the other holder's lock was touched";
  EXPECT_FALSE(std::filesystem::exists(shell_->signin_dir() / signin::STAMP_FILE_NAME));
}

// Opening a FIFO for writing waits for a reader that never comes; the
// program held the device lock meanwhile.
TEST_F(ShellSignin, SignoutReplacesAFifoAtTheStampInsteadOfHanging) {
  const auto stamp_file = shell_->signin_dir() / signin::STAMP_FILE_NAME;
  ASSERT_EQ(::mkfifo(stamp_file.c_str(), 0600), 0);
  const std::int64_t before = signin::now_millis();
  auto o = run_flags({"--dorvo-signout"});
  if (std::filesystem::is_fifo(stamp_file)) {
    // Lets a writer still waiting on it go, so that nothing is left behind.
    const int reader = ::open(stamp_file.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) ::close(reader);
  }
  ASSERT_EQ(o.code, 0) << "--dorvo-signout hung on a FIFO at the stamp";
  EXPECT_EQ(o.out, "shared sign-in: signed out (no record)\n");
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(stamp_file)));
  EXPECT_GE(std::stoll(read_text(stamp_file)), before);
  EXPECT_FALSE(std::filesystem::exists(shell_->signin_dir() / signin::LOCK_FILE_NAME)) << "the lock was left";
}

TEST_F(ShellSignin, WithoutAVaultTheStateIsSignedOutAndSignOutFails) {
  store_record();
  // No session bus and no display to find one through: the credential
  // store cannot be reached.
  const std::vector<std::pair<std::string, std::string>> no_vault{
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}, {"DISPLAY", ""}};
  auto state = run_flags({"--dorvo-signin-state"}, true, no_vault);
  EXPECT_EQ(state.code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  auto signout = run_flags({"--dorvo-signout"}, true, no_vault);
  EXPECT_EQ(signout.code, 2);
  EXPECT_EQ(signout.out, "");
  EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_TRUE(record_present()) << "the record went without a vault";
  EXPECT_FALSE(std::filesystem::exists(shell_->signin_dir() / signin::LOCK_FILE_NAME)) << "the lock was left";
}

TEST_F(ShellSignin, FlagsAreRecognisedOnlyAsWrittenExactly) {
  store_record();
  for (const char* flag :
       {"--Dorvo-Signin-State", "--DORVO-SIGNOUT", "--dorvo-signin-state=1", "--dorvo-signout=yes", "-dorvo-signout"}) {
    SCOPED_TRACE(flag);
    const std::size_t before = shell_->reports().size();
    ASSERT_TRUE(shell_->launch({.args = {flag}}));
    // Not a flag, and not an address either: the window opens the built-in one.
    auto load = shell_->wait_for_load("main", before);
    ASSERT_TRUE(load) << "no window opened";
    EXPECT_EQ((*load)["href"], std::string(BUILTIN_PANEL_URL));
    EXPECT_FALSE(shell_->program().wait(0ms)) << "the program ended";
    EXPECT_EQ(shell_->program().count_lines(Stream::Out, "shared sign-in"), 0u);
    shell_->stop_program();
    EXPECT_TRUE(record_present()) << "signed out";
  }
  EXPECT_FALSE(std::filesystem::exists(shell_->signin_dir() / signin::STAMP_FILE_NAME));
}

}  // namespace
