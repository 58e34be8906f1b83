// The five sign-in commands through the real dispatcher and the real
// permission table on the headless backend, against the loopback mock of
// the sign-in API and a memory vault.
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "config/panel_url.h"
#include "shell_fixture.h"
#include "signin/commands.h"
#include "signin/watcher.h"
#include "signin_fixture.h"

namespace dorvo::shell::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = CallOutcome::Kind;
using nlohmann::json;

constexpr char STATE[] = "dorvo_signin_state";
constexpr char MINT[] = "dorvo_signin_mint";
constexpr char SHARE[] = "dorvo_signin_share";
constexpr char FORGET[] = "dorvo_signin_forget";
constexpr char FORGET_HERE[] = "dorvo_signin_forget_here";
constexpr char CHILD[] = "dorvo-battle-1";

const json SIGNED_IN = json{{"signed_in", true}};
const json SIGNED_OUT = json{{"signed_in", false}};

std::string describe(const CallOutcome& out) {
  switch (out.kind) {
    case Kind::Resolved: return "resolved " + out.value.dump();
    case Kind::Rejected: return "rejected \"" + out.error + "\"";
    case Kind::NoAnswer: break;
  }
  return "no answer";
}

::testing::AssertionResult resolved(const CallOutcome& out, const json& want) {
  if (out.kind == Kind::Resolved && out.value == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "wanted " << want.dump() << ", got " << describe(out);
}

::testing::AssertionResult rejected(const CallOutcome& out, std::string_view want) {
  if (out.kind == Kind::Rejected && out.error == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "wanted error \"" << want << "\", got " << describe(out);
}

std::string missing_arg(std::string_view command, std::string_view key) {
  return frame::args_error_text(key, command, frame::missing_key_reason(command, key));
}

class SigninCommands : public SigninTest {
 protected:
  // The web-view operations that change what the window shows, in order.
  std::vector<std::string> web_ops(ShellApp& shell) const {
    std::vector<std::string> out;
    for (const auto& op : shell.backend().operations()) {
      if (op.name == "clear_browsing_data") out.push_back(op.name);
      if (op.name == "navigate") out.push_back(op.name + " " + op.args.at(0));
    }
    return out;
  }
  void hold_lock_as_live_holder() {
    fs::create_directories(folder());
    signin::test::write_file(lock_file(), std::to_string(::getpid()));
  }
};

TEST_F(SigninCommands, CallersOtherThanTheOwnPageGetNo) {
  put_record();
  const auto record_before = stored_text();
  ShellApp shell(std::nullopt, contexts_);
  shell.open(CHILD, panel());  // a child window on the panel host
  shell.open("private-x", panel());
  const std::pair<const char*, json> calls[] = {
      {STATE, json::object()},
      {MINT, {{"access", ACCESS}}},
      {SHARE, {{"ticket", TICKET}}},
      {FORGET_HERE, json::object()},
  };
  for (const char* label : {CHILD, "private-x"}) {
    for (const auto& [cmd, args] : calls)
      EXPECT_TRUE(rejected(shell.call(label, cmd, args), "no")) << label << " " << cmd;
  }
  // The main window on a page of another host of the platform.
  for (const std::string& address : {std::string("https://") + settings::SECOND_PANEL_HOST + "/app/cold-chain",
                                     "https://x." + std::string(settings::PLATFORM_DOMAIN) + "/app/cold-chain"}) {
    shell.backend().set_url("main", address);
    for (const auto& [cmd, args] : calls)
      EXPECT_TRUE(rejected(shell.call("main", cmd, args), "no")) << address << " " << cmd;
  }
  EXPECT_EQ(stored_text(), record_before);
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(web_ops(shell).empty());
  EXPECT_EQ(log(), "");
}

// The asynchronous commands check the page that made the call, not what the
// window shows by the time their task gets to the check. Switched off, a
// call that passes the check answers false, one that fails it "no".
TEST_F(SigninCommands, TheOwnPageCheckJudgesTheCallingPageNotALaterOne) {
  ScopedEnv env({{signin::SHARED_SIGNIN_ENV, "0"}});
  ShellApp shell(std::nullopt, contexts_);
  auto main_window = shell.app().get_window("main");
  ASSERT_TRUE(main_window.has_value());
  const std::string foreign = "https://x." + std::string(settings::PLATFORM_DOMAIN) + "/app/cold-chain";
  struct Case {
    std::string calling_page, next_page;
    CallOutcome::Kind kind;
  } cases[] = {
      {foreign, panel(), Kind::Rejected},  // a stranger's call must not pass once the panel is back
      {panel(), foreign, Kind::Resolved},  // the panel's own call stays its own
  };
  const std::pair<const char*, json> calls[] = {
      {MINT, {{"access", ACCESS}}}, {SHARE, {{"ticket", TICKET}}}, {FORGET_HERE, json::object()}};
  for (const auto& c : cases) {
    for (const auto& [cmd, args] : calls) {
      shell.backend().set_url("main", c.calling_page);
      std::future<CallOutcome> answer;
      shell.backend().run_on_main([&] {
        // The call and then the navigation, both queued before the call's
        // task can ask the loop for the window's address.
        answer = shell.backend().invoke("main", cmd, args);
        shell.backend().post([&] { (void)main_window->navigate(c.next_page); });
      });
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << cmd;
      auto out = answer.get();
      if (c.kind == Kind::Rejected) EXPECT_TRUE(rejected(out, "no")) << cmd << " from " << c.calling_page;
      else EXPECT_TRUE(resolved(out, false)) << cmd << " from " << c.calling_page;
    }
  }
  EXPECT_TRUE(requested_paths().empty());
}

TEST_F(SigninCommands, ForgetServesAChildWindow) {
  put_record();
  mock_->reply(signin::LOGOUT_PATH, MockReply{200, "{}"});
  ShellApp shell(std::nullopt, contexts_);
  shell.open(CHILD, panel());
  EXPECT_TRUE(resolved(shell.call(CHILD, FORGET), true));
  EXPECT_FALSE(stored_text());
  EXPECT_TRUE(resolved(shell.call(CHILD, FORGET), false));
}

TEST_F(SigninCommands, ArgumentErrorsComeBeforeTheOwnPageAndTheSwitch) {
  ShellApp shell(std::nullopt, contexts_);
  shell.open(CHILD, panel());
  struct Case {
    const char* label;
    const char* cmd;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {CHILD, MINT, json::object(), missing_arg(MINT, "access")},
      {"main", MINT, json::object(), missing_arg(MINT, "access")},
      {CHILD,
       MINT,
       {{"access", 5}},
       frame::args_error_text("access", MINT, "invalid type: integer `5`, expected a string")},
      {"main",
       MINT,
       {{"access", nullptr}},
       frame::args_error_text("access", MINT, "invalid type: null, expected a string")},
      {CHILD, SHARE, {{"access", TICKET}}, missing_arg(SHARE, "ticket")},
      {"main",
       SHARE,
       {{"ticket", true}},
       frame::args_error_text("ticket", SHARE, "invalid type: boolean `true`, expected a string")},
  };
  for (const char* switch_value : {"1", "0"}) {
    ScopedEnv env({{signin::SHARED_SIGNIN_ENV, switch_value}});
    for (const auto& c : cases)
      EXPECT_TRUE(rejected(shell.call(c.label, c.cmd, c.args), c.error)) << c.label << " " << c.cmd;
  }
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(log(), "");
}

TEST_F(SigninCommands, SwitchedOffAnswersFalseAndTouchesNothing) {
  ScopedEnv off({{signin::SHARED_SIGNIN_ENV, " 0\n"}});
  put_record();
  fs::create_directories(folder());
  signin::test::write_file(folder() / signin::STAMP_FILE_NAME, "1234");
  const auto record_before = stored_text();
  ShellApp shell(std::nullopt, contexts_);
  shell.backend().set_url("main", panel("/app/elsewhere?x=1"));
  shell.backend().clear_operations();

  EXPECT_TRUE(resolved(shell.call("main", STATE), SIGNED_OUT));
  EXPECT_TRUE(resolved(shell.call("main", MINT, {{"access", ACCESS}}), false));
  EXPECT_TRUE(resolved(shell.call("main", SHARE, {{"ticket", TICKET}}), false));
  EXPECT_TRUE(resolved(shell.call("main", FORGET), false));
  EXPECT_EQ(vault_->calls(), 0u);
  EXPECT_TRUE(web_ops(shell).empty());
  EXPECT_EQ(take_log(), "");

  // Forget-here still clears this app and shows the built-in panel address.
  EXPECT_TRUE(resolved(shell.call("main", FORGET_HERE), false));
  EXPECT_EQ(web_ops(shell),
            (std::vector<std::string>{"clear_browsing_data", "navigate " + std::string(config::default_panel_url())}));
  EXPECT_EQ(take_log(), log_line(LOG_FORGET_HERE));
  EXPECT_EQ(shell.seen_sign_out().at.load(), 1234);

  EXPECT_EQ(vault_->calls(), 0u);
  EXPECT_EQ(stored_text(), record_before);
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_EQ(signin::test::read_file(folder() / signin::STAMP_FILE_NAME), "1234");
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(SigninCommands, StateReadsTheVaultOnly) {
  ShellApp shell(std::nullopt, contexts_);
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool fail;
    json want;
  };
  const std::string valid = signin::encode_shared_record(*signin::make_shared_record(USER_ID, OLD_REFRESH));
  const Case cases[] = {
      {"no record", std::nullopt, false, SIGNED_OUT},
      {"valid record", valid, false, SIGNED_IN},
      {"damaged text", "{\"v\":1,\"user_id\":", false, SIGNED_OUT},
      {"version 2", R"({"v":2,"user_id":"u","refresh_token":"0123456789abcdef"})", false, SIGNED_OUT},
      {"broken rule", R"({"v":1,"user_id":"a.b","refresh_token":"0123456789abcdef"})", false, SIGNED_OUT},
      {"vault failure", valid, true, SIGNED_OUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vault_ = std::make_shared<platform::MemoryVault>();
    if (c.stored) vault_->store_raw(service(), user(), *c.stored);
    if (c.fail) vault_->fail_with("the keyring is locked");
    EXPECT_TRUE(resolved(shell.call("main", STATE), c.want));
    EXPECT_EQ(stored_text(), c.stored);  // a damaged entry stays
  }
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(log(), "");
}

TEST_F(SigninCommands, MintWritesTheRecordFromTheTicket) {
  script_mint();
  ShellApp shell(std::nullopt, contexts_);
  const auto before = signin::now_millis();
  EXPECT_TRUE(resolved(shell.call("main", MINT, {{"access", ACCESS}}), true));
  const auto after = signin::now_millis();

  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, USER_ID);
  EXPECT_EQ(record->refresh_token, NEW_REFRESH);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
  const auto requests = mock_->record().requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, signin::TICKET_PATH);
  EXPECT_EQ(requests[0].header_values("Authorization"), std::vector<std::string>{"Bearer " + std::string(ACCESS)});
  EXPECT_EQ(requests[0].body, R"({"panel":"fenu-desktop"})");
  EXPECT_EQ(requests[1].path, signin::REDEEM_PATH);
  EXPECT_EQ(requests[1].body, json({{"ticket", TICKET}}).dump());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(log(), log_line(LOG_MINT_WRITTEN));
  EXPECT_TRUE(resolved(shell.call("main", STATE), SIGNED_IN));
}

TEST_F(SigninCommands, PageTextsAreSentAsReceived) {
  script_mint();
  ShellApp shell(std::nullopt, contexts_);
  const std::string spaced = " " + std::string(ACCESS);
  EXPECT_TRUE(resolved(shell.call("main", MINT, {{"access", spaced}}), true));
  const std::string broken = std::string(TICKET) + "\n";
  EXPECT_TRUE(resolved(shell.call("main", SHARE, {{"ticket", broken}}), true));
  const auto requests = mock_->record().requests;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header_values("Authorization"), std::vector<std::string>{"Bearer " + spaced});
  EXPECT_EQ(requests[2].path, signin::REDEEM_PATH);
  EXPECT_EQ(requests[2].body, json({{"ticket", broken}}).dump());
}

TEST_F(SigninCommands, MintFailuresLeaveTheVaultAndReleaseTheLock) {
  struct Case {
    const char* what;
    std::string access;
    std::optional<MockReply> ticket;
    std::optional<MockReply> redeem;
    bool vault_write_fails;
    std::string error;
    std::vector<std::string> paths;
  };
  const std::string user_65(65, 'u');
  const std::vector<std::string> ticket_only{signin::TICKET_PATH};
  const std::vector<std::string> both{signin::TICKET_PATH, signin::REDEEM_PATH};
  const MockReply ticket_ok{200, ticket_reply()};
  const Case cases[] = {
      {"only spaces", "   ", ticket_ok, std::nullopt, false, "bad-token", {}},
      {"empty", "", ticket_ok, std::nullopt, false, "bad-token", {}},
      {"unicode white space", "\t\u3000\n", ticket_ok, std::nullopt, false, "bad-token", {}},
      {"ticket 401", ACCESS, MockReply{401, "{}"}, std::nullopt, false, "refused", ticket_only},
      {"ticket 403", ACCESS, MockReply{403, "{}"}, std::nullopt, false, "refused", ticket_only},
      {"ticket 500", ACCESS, MockReply{500, "{}"}, std::nullopt, false, "unavailable", ticket_only},
      {"ticket of 15 bytes", ACCESS, MockReply{200, ticket_reply("abcdefghijklmno")}, std::nullopt, false, "bad-reply",
       ticket_only},
      {"redeem 401", ACCESS, ticket_ok, MockReply{401, "{}"}, false, "refused", both},
      {"redeem not JSON", ACCESS, ticket_ok, MockReply{200, "<html>"}, false, "bad-reply", both},
      {"user id of 65 bytes", ACCESS, ticket_ok, MockReply{200, redeem_reply(user_65)}, false, "no-vault", both},
      {"refresh token of 15 bytes", ACCESS, ticket_ok, MockReply{200, redeem_reply(USER_ID, "abcdefghijklmno")}, false,
       "no-vault", both},
      {"vault write fails", ACCESS, ticket_ok, MockReply{200, redeem_reply()}, true, "no-vault", both},
  };
  put_record();
  const auto record_before = stored_text();
  ShellApp shell(std::nullopt, contexts_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mock_->reset();
    if (c.ticket) mock_->reply(signin::TICKET_PATH, *c.ticket);
    if (c.redeem) mock_->reply(signin::REDEEM_PATH, *c.redeem);
    if (c.vault_write_fails) vault_->fail_with("write refused", platform::MemoryVault::Op::Write);
    EXPECT_TRUE(rejected(shell.call("main", MINT, {{"access", c.access}}), c.error));
    vault_->clear_failure();
    EXPECT_EQ(requested_paths(), c.paths);
    EXPECT_EQ(stored_text(), record_before);
    EXPECT_FALSE(fs::exists(lock_file()));
    if (c.paths.empty()) {
      EXPECT_FALSE(fs::exists(folder()));  // no lock was ever taken
    }
    EXPECT_EQ(take_log(), log_line("mint: " + c.error));
  }
}

TEST_F(SigninCommands, ShareRedeemsThePagesTicket) {
  mock_->reply(signin::REDEEM_PATH, MockReply{200, redeem_reply()});
  ShellApp shell(std::nullopt, contexts_);
  EXPECT_TRUE(rejected(shell.call("main", SHARE, {{"ticket", " \n"}}), "bad-ticket"));
  EXPECT_EQ(take_log(), log_line("adopt: bad-ticket"));
  EXPECT_FALSE(stored_text());

  EXPECT_TRUE(resolved(shell.call("main", SHARE, {{"ticket", TICKET}}), true));
  EXPECT_EQ(requested_paths(), std::vector<std::string>{signin::REDEEM_PATH});
  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, USER_ID);
  EXPECT_EQ(record->refresh_token, NEW_REFRESH);
  EXPECT_EQ(take_log(), log_line(LOG_ADOPT_WRITTEN));
}

TEST_F(SigninCommands, ForgetSaysWhetherThereWasARecordAndAlwaysStamps) {
  mock_->reply(signin::LOGOUT_PATH, MockReply{200, "{}"});
  ShellApp shell(std::nullopt, contexts_);
  const auto before = signin::now_millis();
  EXPECT_TRUE(resolved(shell.call("main", FORGET), false));
  EXPECT_EQ(take_log(), log_line(LOG_FORGET_NO_RECORD));
  EXPECT_TRUE(requested_paths().empty());
  const auto first_stamp = signin::read_signed_out_at(folder());
  EXPECT_GE(first_stamp, before);

  put_record();
  EXPECT_TRUE(resolved(shell.call("main", FORGET), true));
  EXPECT_EQ(take_log(), log_line(LOG_FORGET_REMOVED));
  EXPECT_FALSE(stored_text());
  EXPECT_EQ(requested_paths(), std::vector<std::string>{signin::LOGOUT_PATH});
  EXPECT_GT(signin::read_signed_out_at(folder()), first_stamp);
  // This app's own watcher still acts on that stamp: forget does not take it as seen.
  EXPECT_EQ(shell.seen_sign_out().at.load(), 0);
}

TEST_F(SigninCommands, ForgetHereClearsThisAppAndTheWatcherLetsItBe) {
  put_record();
  mock_->reply(signin::LOGOUT_PATH, MockReply{200, "{}"});
  ShellApp shell(std::nullopt, contexts_);
  const std::string start = panel("/app/other?x=1");  // started on another panel address
  shell.backend().set_url("main", start);
  shell.backend().clear_operations();

  EXPECT_TRUE(resolved(shell.call("main", FORGET_HERE), true));
  EXPECT_FALSE(stored_text());
  const auto stamp = signin::read_signed_out_at(folder());
  EXPECT_GT(stamp, 0);
  EXPECT_EQ(shell.seen_sign_out().at.load(), stamp);
  EXPECT_EQ(web_ops(shell),
            (std::vector<std::string>{"clear_browsing_data", "navigate " + std::string(config::default_panel_url())}));
  EXPECT_EQ(take_log(), log_line(LOG_FORGET_REMOVED) + log_line(LOG_FORGET_HERE));

  // The watcher's next check finds no newer stamp.
  auto main = shell.app().get_window("main");
  ASSERT_TRUE(main);
  shell.backend().clear_operations();
  EXPECT_TRUE(check_remote_sign_out(*main, start, shell.seen_sign_out()));
  EXPECT_TRUE(web_ops(shell).empty());
  EXPECT_EQ(take_log(), "");
}

TEST_F(SigninCommands, ForgetHereErrorClearsNothing) {
  put_record();
  vault_->fail_with("the keyring is locked", platform::MemoryVault::Op::Read);
  ShellApp shell(std::nullopt, contexts_);
  shell.seen_sign_out().at = 77;
  shell.backend().clear_operations();
  EXPECT_TRUE(rejected(shell.call("main", FORGET_HERE), "no-vault"));
  EXPECT_TRUE(web_ops(shell).empty());
  EXPECT_EQ(shell.seen_sign_out().at.load(), 77);
  EXPECT_EQ(take_log(), log_line("forget: no-vault"));
  EXPECT_TRUE(stored_text());
}

// One live holder for the whole wait: every writer gives up after the 3 s
// lock wait, all at once here.
TEST_F(SigninCommands, HeldLockMakesEveryWriterBusyAfterTheWait) {
  put_record();
  const auto record_before = stored_text();
  script_mint();
  hold_lock_as_live_holder();
  ShellApp shell(std::nullopt, contexts_);
  shell.seen_sign_out().at = 77;
  shell.backend().clear_operations();
  const auto started = std::chrono::steady_clock::now();
  std::future<CallOutcome> pending[] = {
      shell.backend().invoke("main", MINT, {{"access", ACCESS}}),
      shell.backend().invoke("main", SHARE, {{"ticket", TICKET}}),
      shell.backend().invoke("main", FORGET, json::object()),
      shell.backend().invoke("main", FORGET_HERE, json::object()),
  };
  std::this_thread::sleep_until(started + 2900ms);
  for (auto& p : pending) EXPECT_EQ(p.wait_for(0s), std::future_status::timeout) << "answered before the wait ended";
  for (auto& p : pending) {
    ASSERT_EQ(p.wait_until(started + 10s), std::future_status::ready);
    EXPECT_TRUE(rejected(p.get(), "busy"));
  }
  EXPECT_EQ(signin::test::read_file(lock_file()), std::to_string(::getpid()));  // the holder's file stays
  EXPECT_EQ(stored_text(), record_before);
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_TRUE(web_ops(shell).empty());
  EXPECT_EQ(shell.seen_sign_out().at.load(), 77);
  const std::string lines = log();
  for (const char* line : {"mint: busy", "adopt: busy"})
    EXPECT_NE(lines.find(log_line(line)), std::string::npos) << lines;
  std::size_t forget_lines = 0;
  for (auto at = lines.find(log_line("forget: busy")); at != std::string::npos;
       at = lines.find(log_line("forget: busy"), at + 1))
    ++forget_lines;
  EXPECT_EQ(forget_lines, 2u);
  EXPECT_EQ(lines.find(LOG_FORGET_HERE), std::string::npos);
}

// A task that throws ends without an outcome: the commands answer
// "worker", log nothing and forget-here clears nothing.
TEST_F(SigninCommands, TaskWithoutAnOutcomeIsWorker) {
  put_record();
  ShellApp shell(std::nullopt, contexts_);
  shell.backend().clear_operations();
  contexts_->make = [](fs::path) -> signin::SigninContext { throw std::runtime_error("no context"); };
  EXPECT_TRUE(rejected(shell.call("main", MINT, {{"access", ACCESS}}), "worker"));
  EXPECT_TRUE(rejected(shell.call("main", SHARE, {{"ticket", TICKET}}), "worker"));
  EXPECT_TRUE(rejected(shell.call("main", FORGET), "worker"));
  EXPECT_TRUE(rejected(shell.call("main", FORGET_HERE), "worker"));
  EXPECT_TRUE(web_ops(shell).empty());
  EXPECT_TRUE(stored_text());
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace dorvo::shell::testing
