// The sign-in commands on the real program, with shared sign-in on, the
// mock sign-in API behind https://localhost/api/ and the session's Secret
// Service: mint and share write the shared record, state tells whether one
// exists, only the own page may use them, a lock held by another
// application makes them "busy", and with shared sign-in switched off they
// answer false and touch nothing. Every test starts and ends with the vault
// entry gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "shared_vault.h"
#include "shell_harness.h"
#include "store/signin_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvo;
using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;
using Stream = OutputLine::Stream;
using Answer = std::expected<json, std::string>;

// Served by the harness as a second page of the same host. The own-page test opens it in a window
// of its own to act as a caller that is not the main page.
constexpr std::string_view CHILD_PATH = "/app/cold-chain/child";
constexpr std::string_view LOG = "[dorvo-signin] ";
// Only the fixed start of the watcher's message, without the log prefix. It is used to show that
// no watcher acted.
constexpr std::string_view SIGNED_OUT_ELSEWHERE = "signed out elsewhere: ";
// 23 characters. The failure table shows that a ticket reply of 15 characters is answered with
// "bad-reply", so keep this value longer than that.
constexpr std::string_view TICKET = "ticket-0123456789abcdef";
constexpr std::string_view USER_ID = "user-42";
// 24 characters. A refresh token of 15 bytes cannot be stored, as the failure table shows, so a
// shorter value here could break the tests that expect success.
constexpr std::string_view REFRESH = "refresh-0123456789ABCDEF";
// The least time a command must keep trying for a held lock before it answers "busy". The busy
// test allows 5 s on top, so a command has to answer after at least 3 s and in less than 8 s.
constexpr auto LOCK_WAIT = 3000ms;

// Makes the failed answer that invoke() results are compared with. An answer holding a value never
// equals it, so json(false) and error("no") stay distinct outcomes.
Answer error(std::string_view text) { return std::unexpected(std::string(text)); }

// A file that is missing or cannot be opened reads as an empty string. Callers therefore check for
// empty text before they turn a stamp into a number.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses the system clock because the values compared with it, updated_at and the signed-out stamp,
// are written by another process. Durations inside a test are measured with the steady clock
// instead.
std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds the body of a successful redemption. An empty user_id still yields the member "id", with
// an empty text, which is how the failure table gets its reply without a user id.
std::string redeem_reply(std::string_view user_id, std::string_view refresh) {
  return json{{"user", {{"id", user_id}}}, {"token", "access-redeemed"}, {"refreshToken", refresh}}.dump();
}

// The record text as the program must write it: compact, members in order.
void expect_record(std::string_view user_id, std::string_view refresh, std::int64_t after, std::int64_t before) {
  auto secret = vault_secret();
  ASSERT_TRUE(secret) << "no shared record in the vault";
  // The two values go in without JSON escaping, so callers may pass only text that needs none. A
  // slash is fine, and the record is expected to hold it unescaped.
  const std::string head = R"({"v":1,"user_id":")" + std::string(user_id) + R"(","refresh_token":")" +
                           std::string(refresh) + R"(","updated_at":)";
  ASSERT_TRUE(secret->starts_with(head) && secret->ends_with("}")) << *secret;
  // What lies between the head and the closing brace. For a record that ends in "updated_at":1}
  // this leaves "1". The head ends in a colon, so the check above guarantees at least the brace
  // after it and the length cannot wrap below zero.
  const std::string stamp = secret->substr(head.size(), secret->size() - head.size() - 1);
  ASSERT_FALSE(stamp.empty());
  // Digits only: this rules out a sign, a fraction, blanks and any further member after
  // updated_at, and lets std::stoll read the whole text.
  ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << *secret;
  // Both bounds are inclusive, since the command may finish within the same millisecond as either
  // clock reading. The lower bound is the time read before the command was sent.
  EXPECT_GE(std::stoll(stamp), after);
  EXPECT_LE(std::stoll(stamp), before);
}

// SetUp prepares the harness, the pages and the good replies but starts no program. Each test
// calls launch() itself, because the address and the environment differ between tests.
class ShellSigninCommands : public testing::Test {
 protected:
  // The vault comes first, so that no record of an earlier run is there when a program starts. The
  // replies come last, because api() goes through shell_, which is set only once the harness has
  // started.
  void SetUp() override {
    ASSERT_TRUE(vault_reachable()) << "the Secret Service cannot be reached (run under tools/session.sh)";
    ASSERT_TRUE(clear_vault());
    HarnessOptions options;
    options.signin_api = true;
    options.pages[std::string(PANEL_PATH)].body = panel_page("main");
    options.pages[std::string(CHILD_PATH)].body = panel_page("child");
    auto harness = ShellHarness::start(std::move(options));
    ASSERT_TRUE(harness) << harness.error();
    shell_ = std::move(*harness);
    api().reply("/api/sso/ticket", {.body = json{{"ticket", TICKET}}.dump()});
    api().reply("/api/sso/client-session", {.body = redeem_reply(USER_ID, REFRESH)});
  }

  // Also runs when SetUp gave up early, hence the test for a null shell_. The program is stopped
  // before the vault is cleared, so that it cannot store a record afterwards.
  void TearDown() override {
    if (shell_) shell_->stop_program();
    clear_vault();
  }

  // Needs a started harness: shell_ is dereferenced without a check.
  test_support::MockSigninApi& api() { return shell_->signin_api(); }

  void launch(LaunchOptions options = {.shared_signin = true}) {
    // Counted before the start, so that the wait below accepts only a load of this run. The
    // switched-off test launches twice on one harness, and the first run's load must not satisfy
    // the second wait.
    const std::size_t reports = shell_->reports().size();
    auto launched = shell_->launch(std::move(options));
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(shell_->wait_for_load("main", reports)) << "the panel never loaded";
  }

  // Counts over the program's whole error output so far. A test that provokes the same line more
  // than once has to compare with the count taken before the command.
  std::size_t log_count(std::string_view message) const {
    return shell_->program().count_lines(Stream::Err, std::string(LOG) + std::string(message));
  }

  // The paths the mock was asked for, in order.
  std::vector<std::string> api_paths() {
    // Gives entries such as "POST /api/sso/ticket". Taking method and path together lets a test
    // compare the whole sequence at once.
    std::vector<std::string> out;
    for (const auto& r : api().record().requests) out.push_back(r.method + " " + r.path);
    return out;
  }

  // Loads of `page` reported from index `after` of reports() on.
  std::size_t loads_since(std::string_view page, std::size_t after) const {
    std::size_t n = 0;
    // A copy, so that the bound of the loop and the reports read in it belong to the same state.
    // Reports without an "event" or "page" member count as no match.
    const auto all = shell_->reports();
    for (std::size_t i = after; i < all.size(); ++i)
      n += all[i].value("event", "") == "load" && all[i].value("page", "") == page;
    return n;
  }

  // Just the path. The file is expected to exist only while somebody holds the device lock, so its
  // absence after a command shows that the lock was released.
  fs::path lock_file() const { return shell_->signin_dir() / signin::LOCK_FILE_NAME; }
  fs::path stamp_file() const { return shell_->signin_dir() / signin::STAMP_FILE_NAME; }

  std::unique_ptr<ShellHarness> shell_;
};

TEST_F(ShellSigninCommands, MintWritesTheSharedRecordAndStateFollowsIt) {
  launch();
  EXPECT_TRUE(shell_->program().wait_for_line(Stream::Err, "[dorvo-signin] start: own sign-in (no-record)"));
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_state"), json({{"signed_in", false}}));
  api().reset();
  // The replies are given again after the reset, so that the requests examined below are those of
  // the mint alone.
  api().reply("/api/sso/ticket", {.body = json{{"ticket", TICKET}}.dump()});
  api().reply("/api/sso/client-session", {.body = redeem_reply(USER_ID, REFRESH)});

  const std::int64_t before = wall_clock_ms();
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_mint", {{"access", "page-access-token"}}), json(true));
  const std::int64_t after = wall_clock_ms();
  EXPECT_EQ(log_count("mint: shared record written"), 1u);
  expect_record(USER_ID, REFRESH, before, after);
  EXPECT_FALSE(fs::exists(lock_file())) << "the device lock was left behind";

  // A ticket for the page's access token, then its redemption.
  const auto requests = api().record().requests;
  // Fatal, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u) << json(api_paths()).dump();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/sso/ticket");
  EXPECT_EQ(requests[0].header_values("Authorization"), std::vector<std::string>{"Bearer page-access-token"});
  EXPECT_EQ(requests[0].body, R"({"panel":"fenu-desktop"})");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/api/sso/client-session");
  // The ticket from the first reply must be the one sent for redemption, which ties the two
  // requests together.
  EXPECT_EQ(requests[1].body, R"({"ticket":")" + std::string(TICKET) + R"("})");

  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_state"), json({{"signed_in", true}}));

  // Another run of the program sees the same record.
  const std::size_t loads_before = shell_->loads("main").size();
  // Runs beside the first program instead of replacing it, so the window under test stays open for
  // the forget below.
  auto state = shell_->launch_another({.args = {"--dorvo-signin-state"}, .shared_signin = true});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->wait(15s), 0);
  (*state)->terminate();
  EXPECT_EQ((*state)->text(Stream::Out), "shared sign-in: signed in\n");

  // Forget removes it everywhere; this program's own watcher then clears
  // its window too and sends it back to its start address.
  const std::size_t reports = shell_->reports().size();
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_forget"), json(true));
  EXPECT_EQ(log_count("forget: record removed"), 1u);
  EXPECT_FALSE(vault_secret()) << "the record outlived the forget";
  // The load is awaited from the report count taken before the forget, so the load at the start
  // cannot pass for the return. The 5 s leave time for the watcher to notice the stamp.
  auto back = shell_->wait_for_load("main", reports, nullptr, 5s);
  ASSERT_TRUE(back) << "the window was not sent back after the sign-out";
  // The program was launched without an address, so its start address is the built-in one.
  EXPECT_EQ((*back)["href"], std::string(BUILTIN_PANEL_URL));
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_state"), json({{"signed_in", false}}));
  // Exactly one more load: the state query of the second program opened no page, and the sign-out
  // reloaded the window once.
  EXPECT_EQ(shell_->loads("main").size(), loads_before + 1);
}

TEST_F(ShellSigninCommands, ShareRedeemsTheTicketThePageHandsIn) {
  launch();
  api().reset();
  // Only the redemption gets a reply, since sharing must not ask for a ticket. The odd characters
  // in the id and the token have to reach the record unchanged.
  api().reply("/api/sso/client-session",
              {.body = redeem_reply("user-shared_7", "shared-refresh/token+with=odd~chars")});
  const std::int64_t before = wall_clock_ms();
  // Sent as the page gave it, trailing line break and all.
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_share", {{"ticket", "handed-ticket-0123456789\n"}}), json(true));
  const std::int64_t after = wall_clock_ms();
  // The share command logs under "adopt", not under its own name.
  EXPECT_EQ(log_count("adopt: shared record written"), 1u);
  expect_record("user-shared_7", "shared-refresh/token+with=odd~chars", before, after);
  const auto requests = api().record().requests;
  ASSERT_EQ(requests.size(), 1u) << "a shared ticket needs no ticket of its own: " << json(api_paths()).dump();
  EXPECT_EQ(requests[0].path, "/api/sso/client-session");
  // In this raw string \n is the two-character JSON escape for the real line break handed in
  // above. The ticket is thus forwarded untrimmed, although one made of blanks alone is turned
  // down as "bad-ticket".
  EXPECT_EQ(requests[0].body, R"({"ticket":"handed-ticket-0123456789\n"})");
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_state"), json({{"signed_in", true}}));
}

TEST_F(ShellSigninCommands, FailedMintsAndSharesStoreNothingAndLeaveNoLock) {
  launch();
  // One failing command with the mock's replies for it. The answer serves twice: as the error the
  // page gets and as the end of the log line.
  struct Case {
    std::string_view name;
    std::string_view command;
    json args;
    std::optional<test_support::MockReply> ticket, redeem;  // nullopt: the fixture's good reply
    std::string_view answer;
    // Shows how far the command got. Blank arguments ask nothing, a failed ticket request stops
    // after the first call, and a mint that fails later has made both.
    std::vector<std::string> asked;  // of the mock, in order
  };
  const std::string t = "POST /api/sso/ticket", r = "POST /api/sso/client-session";
  // The last two rows redeem successfully but carry values the record does not take, 15 bytes of
  // refresh token and 65 bytes of user id. They fail only at storing, hence "no-vault" after the
  // redemption was asked for.
  const Case cases[] = {
      {"blank access token", "dorvo_signin_mint", {{"access", " \t\n "}}, {}, {}, "bad-token", {}},
      {"blank ticket", "dorvo_signin_share", {{"ticket", "  "}}, {}, {}, "bad-ticket", {}},
      {"ticket refused",
       "dorvo_signin_mint",
       {{"access", "a"}},
       test_support::MockReply{.status = 401},
       {},
       "refused",
       {t}},
      {"ticket server error",
       "dorvo_signin_mint",
       {{"access", "a"}},
       test_support::MockReply{.status = 500},
       {},
       "unavailable",
       {t}},
      {"short ticket",
       "dorvo_signin_mint",
       {{"access", "a"}},
       test_support::MockReply{.body = R"({"ticket":"0123456789abcde"})"},
       {},
       "bad-reply",
       {t}},
      {"redeem refused",
       "dorvo_signin_share",
       {{"ticket", "some-ticket-0123456789"}},
       {},
       test_support::MockReply{.status = 403},
       "refused",
       {r}},
      {"redeem without a user id",
       "dorvo_signin_mint",
       {{"access", "a"}},
       {},
       test_support::MockReply{.body = redeem_reply("", REFRESH)},
       "bad-reply",
       {t, r}},
      {"refresh token of 15 bytes",
       "dorvo_signin_share",
       {{"ticket", "some-ticket-0123456789"}},
       {},
       test_support::MockReply{.body = redeem_reply(USER_ID, "short-token-15c")},
       "no-vault",
       {r}},
      {"user id of 65 bytes",
       "dorvo_signin_mint",
       {{"access", "a"}},
       {},
       test_support::MockReply{.body = redeem_reply(std::string(65, 'u'), REFRESH)},
       "no-vault",
       {t, r}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api().reset();
    api().reply("/api/sso/ticket", c.ticket.value_or(test_support::MockReply{.body = json{{"ticket", TICKET}}.dump()}));
    api().reply("/api/sso/client-session",
                c.redeem.value_or(test_support::MockReply{.body = redeem_reply(USER_ID, REFRESH)}));
    // For a mint answered "bad-reply" this gives "mint: bad-reply", for a share answered "refused"
    // it gives "adopt: refused".
    const std::string line =
        std::string(c.command == "dorvo_signin_mint" ? "mint: " : "adopt: ") + std::string(c.answer);
    // Cases share lines: "mint: bad-reply" goes from 0 to 1 with the short ticket and from 1 to 2
    // with the missing user id. Only the difference proves that this case logged it.
    const std::size_t logged = log_count(line);
    EXPECT_EQ(shell_->invoke("main", c.command, c.args), error(c.answer));
    EXPECT_EQ(log_count(line), logged + 1) << "no \"" << line << "\" line";
    EXPECT_EQ(api_paths(), c.asked);
    EXPECT_FALSE(vault_secret()) << "a failed command stored a record";
    EXPECT_FALSE(fs::exists(lock_file())) << "the device lock was left behind";
  }
  EXPECT_EQ(log_count("mint: shared record written") + log_count("adopt: shared record written"), 0u);
}

TEST_F(ShellSigninCommands, OnlyTheOwnPageMayMintShareOrAskAndAnyGrantedPageMayForget) {
  launch();
  const std::string child = "https://localhost" + std::string(CHILD_PATH) + "?drv=battle";
  EXPECT_EQ(shell_->invoke("main", "dorvo_open_window", {{"url", child}, {"label", "dorvo-battle-1"}}), json(nullptr));
  // The child has to be loaded before commands can be sent from it.
  ASSERT_TRUE(shell_->wait_for_load("battle")) << "the child window never loaded";
  api().reset();
  api().reply("/api/sso/ticket", {.body = json{{"ticket", TICKET}}.dump()});
  api().reply("/api/sso/client-session", {.body = redeem_reply(USER_ID, REFRESH)});

  EXPECT_EQ(shell_->invoke("battle", "dorvo_signin_state"), error("no"));
  EXPECT_EQ(shell_->invoke("battle", "dorvo_signin_mint", {{"access", "page-access-token"}}), error("no"));
  EXPECT_EQ(shell_->invoke("battle", "dorvo_signin_share", {{"ticket", "handed-ticket-0123456789"}}), error("no"));
  EXPECT_EQ(shell_->invoke("battle", "dorvo_signin_forget_here"), error("no"));
  // The arguments are decoded before the caller is looked at.
  EXPECT_EQ(
      shell_->invoke("battle", "dorvo_signin_mint"),
      error(
          "invalid args `access` for command `dorvo_signin_mint`: " "command dorvo_signin_mint missing required key access"));
  // A refusal must come before any work: no request, no record, no lock, no stamp and no log line
  // of the three commands.
  EXPECT_TRUE(api().record().requests.empty()) << json(api_paths()).dump();
  EXPECT_FALSE(vault_secret());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(fs::exists(stamp_file())) << "a refused forget_here signed out";
  EXPECT_EQ(log_count("mint: "), 0u);
  EXPECT_EQ(log_count("adopt: "), 0u);
  EXPECT_EQ(log_count("forget: "), 0u);

  // The own page is served; a child may forget (and signs out everywhere).
  EXPECT_EQ(shell_->invoke("main", "dorvo_signin_mint", {{"access", "page-access-token"}}), json(true));
  // The child's forget needs a record to remove, otherwise its first answer would be false.
  ASSERT_TRUE(vault_secret());
  const std::int64_t before = wall_clock_ms();
  EXPECT_EQ(shell_->invoke("battle", "dorvo_signin_forget"), json(true));
  EXPECT_FALSE(vault_secret());
  EXPECT_EQ(log_count("forget: record removed"), 1u);
  const std::string stamp = read_text(stamp_file());
  ASSERT_FALSE(stamp.empty()) << "no signed-out stamp";
  EXPECT_GE(std::stoll(stamp), before);
  // With no record left it answers false, and still signs out everywhere.
  EXPECT_EQ(shell_->invoke("battle", "dorvo_signin_forget"), json(false));
  EXPECT_EQ(log_count("forget: no record"), 1u);
  // The refresh token went to the platform's logout once, for the record.
  std::size_t logouts = 0;
  // The list also holds the two requests of the mint above, so only the logout entries are
  // counted.
  for (const auto& path : api_paths()) logouts += path == "POST /api/auth/logout";
  EXPECT_EQ(logouts, 1u) << json(api_paths()).dump();
}

TEST_F(ShellSigninCommands, ALockHeldByAnotherApplicationMakesTheCommandsBusy) {
  // Differs from the built-in address, so that a navigation by forget_here would show in
  // location.href at the end.
  const std::string start = "https://localhost/app/cold-chain?standalone=1&from=busy";
  launch({.args = {start}, .shared_signin = true});
  // The page's own cookie, which a forget_here that did its work would clear.
  ASSERT_TRUE(shell_->run_js("main", "document.cookie = 'probe=kept; path=/; max-age=3600; secure'; return null;"));
  ASSERT_TRUE(
      store_vault_secret(R"({"v":1,"user_id":"held","refresh_token":"held-refresh-0123456789","updated_at":1})"));
  const std::string record = *vault_secret();

  // Another application: a live process whose id is in the lock file.
  auto holder = ChildProcess::start({.argv = {"sleep", "120"}});
  ASSERT_TRUE(holder) << holder.error();
  const std::string holder_pid = std::to_string((*holder)->pid());
  struct Case {
    std::string_view command;
    json args;
    std::string_view line;
  };
  // Both forget commands log "forget: busy", so the count is 1 after the third case and 2 after
  // the fourth.
  const Case cases[] = {
      {"dorvo_signin_mint", {{"access", "page-access-token"}}, "mint: busy"},
      {"dorvo_signin_share", {{"ticket", "handed-ticket-0123456789"}}, "adopt: busy"},
      {"dorvo_signin_forget", json::object(), "forget: busy"},
      {"dorvo_signin_forget_here", json::object(), "forget: busy"},
  };
  api().reset();
  const std::size_t reports = shell_->reports().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Written afresh for each case: the lock stays young (live) throughout.
    { std::ofstream(lock_file(), std::ios::trunc) << holder_pid; }
    const std::size_t logged = log_count(c.line);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shell_->invoke("main", c.command, c.args), error("busy"));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    RecordProperty(std::string(c.command) + "_busy_ms", std::to_string(took.count()));
    EXPECT_GE(took, LOCK_WAIT) << "gave up before the lock wait";
    EXPECT_LT(took, LOCK_WAIT + 5s);
    EXPECT_EQ(log_count(c.line), logged + 1);
    // The pid was written without a line break, so the text must match exactly. The program may
    // neither remove the file nor put its own id in it.
    EXPECT_EQ(read_text(lock_file()), holder_pid) << "the other holder's lock was touched";
    EXPECT_EQ(vault_secret(), record) << "the record changed under another holder's lock";
  }
  EXPECT_TRUE(api().record().requests.empty()) << json(api_paths()).dump();
  EXPECT_FALSE(fs::exists(stamp_file())) << "signed out while the lock was held";
  // forget_here cleared nothing and navigated nowhere.
  EXPECT_EQ(log_count("forget: this app clears its cookies now"), 0u);
  // With a wait of 0 ms this only looks at loads already reported since the first case.
  EXPECT_FALSE(shell_->wait_for_load("main", reports, nullptr, 0ms)) << "the window was navigated";
  EXPECT_EQ(shell_->run_js("main", "return [location.href, document.cookie];"), json({start, "probe=kept"}));
  (*holder)->terminate();
}

TEST_F(ShellSigninCommands, SwitchedOffTheCommandsAnswerFalseAndTouchNothing) {
  const std::string start = "https://localhost/app/cold-chain?standalone=1&from=off";
  // The second value shows that blanks and a line break around the 0 do not keep it from switching
  // off.
  for (const std::string_view off : {"0", " 0\n"}) {
    SCOPED_TRACE("DORVO_SHARED_SIGNIN=" + json(std::string(off)).dump());
    // A record of another application: the switch must not even read it.
    ASSERT_TRUE(clear_vault());
    ASSERT_TRUE(
        store_vault_secret(R"({"v":1,"user_id":"other","refresh_token":"other-refresh-0123456789","updated_at":1})"));
    const std::string record = *vault_secret();
    api().reset();
    api().reply("/api/sso/ticket", {.body = json{{"ticket", TICKET}}.dump()});
    api().reply("/api/sso/client-session", {.body = redeem_reply(USER_ID, REFRESH)});
    const std::size_t reports = shell_->reports().size();
    // The harness option stays on, so it is the environment variable alone that switches shared
    // sign-in off.
    launch({.args = {start}, .env = {{"DORVO_SHARED_SIGNIN", std::string(off)}}, .shared_signin = true});
    EXPECT_TRUE(shell_->program().wait_for_line(Stream::Err, "[dorvo-signin] start: off"));
    ASSERT_TRUE(shell_->run_js("main", "document.cookie = 'probe=off; path=/; max-age=3600; secure'; return null;"));

    // Signed out although the vault holds a record, which shows that the state does not come from
    // the vault here.
    EXPECT_EQ(shell_->invoke("main", "dorvo_signin_state"), json({{"signed_in", false}}));
    EXPECT_EQ(shell_->invoke("main", "dorvo_signin_mint", {{"access", "page-access-token"}}), json(false));
    EXPECT_EQ(shell_->invoke("main", "dorvo_signin_share", {{"ticket", "handed-ticket-0123456789"}}), json(false));
    EXPECT_EQ(shell_->invoke("main", "dorvo_signin_forget"), json(false));
    // forget_here still clears this app and shows the built-in address.
    const std::size_t before_forget = shell_->reports().size();
    EXPECT_EQ(shell_->invoke("main", "dorvo_signin_forget_here"), json(false));
    auto shown = shell_->wait_for_load("main", before_forget, nullptr, 5s);
    ASSERT_TRUE(shown) << "forget_here did not navigate";
    EXPECT_EQ((*shown)["href"], std::string(BUILTIN_PANEL_URL));
    EXPECT_EQ((*shown)["cookie"], "") << "the browsing data were not cleared";
    EXPECT_EQ(log_count("forget: this app clears its cookies now"), 1u);

    EXPECT_TRUE(api().record().requests.empty()) << json(api_paths()).dump();
    EXPECT_EQ(vault_secret(), record) << "the vault entry changed";
    // Neither a lock nor a stamp: with the switch off, forget_here works on this app alone and
    // tells no other application.
    EXPECT_TRUE(fs::is_empty(shell_->signin_dir())) << "a file of the sign-in folder was made";
    // The outcomes of forget are listed one by one, because the bare "forget: " would also cover
    // the line about clearing cookies, which is expected once.
    for (std::string_view line : {"mint: ", "adopt: ", "forget: record", "forget: no record", "forget: busy"})
      EXPECT_EQ(log_count(line), 0u) << line;
    // No watcher: the page stays where forget_here sent it.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(shell_->program().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 0u);
    // Counted from before the launch. A third load would mean that something sent the window back
    // once more during the pause.
    EXPECT_EQ(loads_since("main", reports), 2u) << "the start and the one of forget_here";
    // Ends this round's program, so that the next value of the variable is tried on a fresh start.
    shell_->stop_program();
  }
}

}  // namespace
