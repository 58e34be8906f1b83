// The on/off switch and the start-up hand-off, against the loopback mock of
// the sign-in API: reasons, log lines, what happens to the shared record,
// and that no token or ticket ever reaches the log.
#include "store/startup_handoff.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/handoff.h"
#include "mock_api_fixture.h"
#include "store/signin_folder.h"

namespace dorvo::signin::test {
namespace {

using namespace std::chrono_literals;
using test_support::MockReply;

// The address each run starts from. It comes back unchanged whenever the hand-off does not take
// place, and its own query ("?", "=", "&") shows whether the next path is encoded as one value.
constexpr char START[] = "https://localhost/app/cold-chain?standalone=1&sv=1.0.0.2";
// Both bodies are joined as plain text with no JSON escaping, so the constants put into them must
// not hold a quote or a backslash.
const std::string REFRESH_OK = std::string(R"({"token":")") + ACCESS + R"(","refreshToken":")" + NEW_REFRESH + R"("})";
const std::string TICKET_OK = std::string(R"({"ticket":")") + TICKET + R"("})";

// Tests compare the whole captured text with this line, newline included, so one extra line on
// standard error fails them too.
std::string own_signin_line(const std::string& reason) {
  return "[dorvo-signin] start: own sign-in (" + reason + ")\n";
}

TEST(SharedSigninSwitch, OnlyATrimmedZeroTurnsItOff) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  // Only a single "0" left after trimming switches the feature off; "00", "0x" and the empty
  // string leave it on. The literal "\xFF" "0" is written in two pieces because a hex escape takes
  // every hex digit that follows it.
  const Case cases[] = {
      {"0", false}, {" 0 ", false},  {"0\n", false},     {"\t0\xE3\x80\x80", false},  // U+3000 ideographic space
      {"00", true}, {"false", true}, {"", true},         {std::nullopt, true},
      {"1", true},  {"0x", true},    {"\xFF" "0", true}, {"0 0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env({{SHARED_SIGNIN_ENV, c.value}});
    EXPECT_EQ(shared_signin_enabled(), c.enabled);
  }
}

TEST(StartupHandoff, SwitchedOffTouchesNothing) {
  TempDir tmp;
  ScopedEnv env({{SHARED_SIGNIN_ENV, " 0\n"}, {"DORVO_SIGNIN_DIR", tmp.path().string()}});
  // A stamp other than zero makes a read visible: had the switched-off path looked at the folder,
  // seen.at would be 1234 and not 0.
  write_file(tmp.path() / STAMP_FILE_NAME, "1234");
  LastSeenSignOut seen;
  bool context_made = false;
  StderrCapture err;
  // The context comes from a callable, so the flag can prove that it is not even built when the
  // switch is off.
  const auto first = resume_shared_session(START, seen, [&] {
    context_made = true;
    return SigninContext{};
  });
  const std::string log = err.finish();
  EXPECT_EQ(first, START);
  EXPECT_FALSE(context_made);
  EXPECT_EQ(seen.at.load(), 0);
  EXPECT_EQ(log, "[dorvo-signin] start: off\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / LOCK_FILE_NAME));
}

// Each run() overwrites first_ and log_, while seen_ lives on through the test, so a second run
// starts from the baseline that the first one left.
class StartupHandoffTest : public MockApiTest {
 protected:
  // Runs the hand-off and keeps what it wrote to standard error.
  std::string run(const SigninContext& ctx) {
    StderrCapture err;
    first_ = resume_shared_session(START, seen_, [&] { return ctx; });
    log_ = err.finish();
    return first_;
  }
  void expect_no_secret_logged() const {
    // Looks at the log of the latest run only, since run() replaces log_.
    for (const char* secret : {OLD_REFRESH, NEW_REFRESH, ACCESS, TICKET}) {
      EXPECT_EQ(log_.find(secret), std::string::npos) << secret << " in " << log_;
    }
  }

  // Unsets the switch for the life of the fixture, so that a value in the environment of whoever
  // runs the tests cannot turn the hand-off off.
  ScopedEnv env_{ScopedEnv::Change{SHARED_SIGNIN_ENV, std::nullopt}};
  LastSeenSignOut seen_;
  std::string first_;
  std::string log_;
};

TEST_F(StartupHandoffTest, ReasonsAndWhatHappensToTheRecord) {
  // Rotated also covers runs whose ticket exchange fails with "offline": the new refresh token is
  // stored before the ticket is asked for, and stays stored. A 401 or 403 from either exchange
  // deletes the record.
  enum class After { Unchanged, Rotated, Deleted };
  struct Case {
    const char* what;
    bool record;
    std::optional<MockReply> refresh;
    std::optional<MockReply> ticket;
    std::string reason;  // empty: the hand-off happens
    After after;
    std::vector<std::string> paths;
  };
  const std::vector<std::string> refresh_only{REFRESH_PATH};
  const std::vector<std::string> both{REFRESH_PATH, TICKET_PATH};
  // An unfit value counts differently by where it arrives: a 15-byte refresh token gives
  // "no-vault" and leaves the old record, a 15-byte ticket gives "offline" after the rotation. The
  // token with a space has 17 bytes, so its length is not what rules it out.
  const Case cases[] = {
      {"no record", false, std::nullopt, std::nullopt, "no-record", After::Unchanged, {}},
      {"refresh 401", true, MockReply{401, "{}"}, std::nullopt, "refused", After::Deleted, refresh_only},
      {"refresh 403", true, MockReply{403, "{}"}, std::nullopt, "refused", After::Deleted, refresh_only},
      {"refresh 500", true, MockReply{500, "{}"}, std::nullopt, "offline", After::Unchanged, refresh_only},
      {"refresh reply not JSON", true, MockReply{200, "<html>"}, std::nullopt, "offline", After::Unchanged,
       refresh_only},
      {"refresh reply without a string refreshToken", true,
       MockReply{200, std::string(R"({"token":")") + ACCESS + R"(","refreshToken":5})"}, std::nullopt, "offline",
       After::Unchanged, refresh_only},
      {"rotated token of 15 bytes", true,
       MockReply{200, std::string(R"({"token":")") + ACCESS + R"(","refreshToken":"abcdefghijklmno"})"}, std::nullopt,
       "no-vault", After::Unchanged, refresh_only},
      {"rotated token with a space", true,
       MockReply{200, std::string(R"({"token":")") + ACCESS + R"(","refreshToken":"abcdefgh ijklmnop"})"}, std::nullopt,
       "no-vault", After::Unchanged, refresh_only},
      {"ticket 403", true, MockReply{200, REFRESH_OK}, MockReply{403, "{}"}, "refused", After::Deleted, both},
      {"ticket 401", true, MockReply{200, REFRESH_OK}, MockReply{401, "{}"}, "refused", After::Deleted, both},
      {"ticket 502", true, MockReply{200, REFRESH_OK}, MockReply{502, "{}"}, "offline", After::Rotated, both},
      {"ticket of 15 bytes", true, MockReply{200, REFRESH_OK}, MockReply{200, R"({"ticket":"abcdefghijklmno"})"},
       "offline", After::Rotated, both},
      {"hand-off", true, MockReply{200, REFRESH_OK}, MockReply{200, TICKET_OK}, "", After::Rotated, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows must not see each other: the request paths are compared as an exact list, and a record
    // rotated or deleted by one row must not carry over into the next.
    mock_->reset();
    vault_ = std::make_shared<platform::MemoryVault>();
    if (c.record) put_record();
    const auto original = stored_text();
    if (c.refresh) mock_->reply(REFRESH_PATH, *c.refresh);
    if (c.ticket) mock_->reply(TICKET_PATH, *c.ticket);

    const auto ctx = context();
    // Taken right before the run, so the rotated record must carry a time from this run; the check
    // allows equality because both can fall in the same millisecond.
    const auto before = now_millis();
    run(ctx);

    if (c.reason.empty()) {
      // The expected address is built with the same helpers the code has at hand; its literal text
      // is pinned in ExchangesCarryTheStoredAndTheFreshTokens.
      EXPECT_EQ(first_, handoff_url(TICKET, next_path(START), ctx.api_base));
      EXPECT_EQ(log_, "[dorvo-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
    } else {
      EXPECT_EQ(first_, START);
      EXPECT_EQ(log_, own_signin_line(c.reason));
    }
    EXPECT_EQ(requested_paths(), c.paths);
    switch (c.after) {
      case After::Unchanged: EXPECT_EQ(stored_text(), original); break;
      case After::Deleted: EXPECT_FALSE(stored_text()); break;
      case After::Rotated: {
        const auto rotated = stored_record();
        // Guards the dereferences below. A failure here leaves the whole test, so later rows do
        // not run.
        ASSERT_TRUE(rotated);
        EXPECT_EQ(rotated->user_id, USER_ID);
        EXPECT_EQ(rotated->refresh_token, NEW_REFRESH);
        EXPECT_GE(rotated->updated_at, before);
        break;
      }
    }
    // The lock must be gone after every outcome, refusals and failures included.
    EXPECT_FALSE(std::filesystem::exists(folder() / LOCK_FILE_NAME));
    expect_no_secret_logged();
  }
}

TEST_F(StartupHandoffTest, ExchangesCarryTheStoredAndTheFreshTokens) {
  put_record();
  mock_->reply(REFRESH_PATH, MockReply{200, REFRESH_OK});
  mock_->reply(TICKET_PATH, MockReply{200, TICKET_OK});
  const auto ctx = context();
  run(ctx);
  const auto requests = mock_->record().requests;
  // Stops before the indexing below if a request is missing. The first is the refresh with the
  // stored token, the second the ticket request with the access token from the refresh reply.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["refreshToken"], OLD_REFRESH);
  EXPECT_EQ(requests[1].header_values("Authorization"), std::vector<std::string>{std::string("Bearer ") + ACCESS});
  // Base, hand-off path, encoded ticket, "&next=", encoded next path.
  EXPECT_EQ(first_, ctx.api_base + "/api/sso/session?ticket=ticket-SECRET-0004%2F%2B&next=" +
                        "%2Fapp%2Fcold-chain%3Fstandalone%3D1%26sv%3D1.0.0.2");
}

TEST_F(StartupHandoffTest, BaselineOfTheSignOutWatchIsTheFolderStamp) {
  std::filesystem::create_directories(folder());
  write_file(folder() / STAMP_FILE_NAME, "1700000000999");
  // Starts from a value that is neither the stamp nor zero, so each expected result must have been
  // written by a run.
  seen_.at = 5;
  run(context());
  EXPECT_EQ(log_, own_signin_line("no-record"));
  EXPECT_EQ(seen_.at.load(), 1700000000999);

  // Also on a path that never reaches the vault, and with no stamp at all.
  std::filesystem::remove(folder() / STAMP_FILE_NAME);
  // A lock file that is already there, with no time to wait, ends the run as "busy". The baseline
  // must still drop from 1700000000999 to 0.
  write_file(folder() / LOCK_FILE_NAME, "1");
  auto ctx = context();
  ctx.lock_wait = 0ms;
  run(ctx);
  EXPECT_EQ(log_, own_signin_line("busy"));
  EXPECT_EQ(seen_.at.load(), 0);
}

TEST_F(StartupHandoffTest, AnotherHolderOfTheLockGivesBusy) {
  put_record();
  const auto original = stored_text();
  std::filesystem::create_directories(folder());
  write_file(folder() / LOCK_FILE_NAME, "1");
  set_age(folder() / LOCK_FILE_NAME, 10s);  // younger than 20 s minus the wait
  vault_->fail_with("would be no-vault");  // the lock comes first
  auto ctx = context();
  // By the end of the wait the lock file is about 10.3 s old, still short of the 20 s.
  ctx.lock_wait = 300ms;
  run(ctx);
  EXPECT_EQ(first_, START);
  EXPECT_EQ(log_, own_signin_line("busy"));
  EXPECT_EQ(vault_->calls(), 0u);
  EXPECT_EQ(stored_text(), original);
  EXPECT_TRUE(requested_paths().empty());
  // The run that gave up must leave the other holder's file as it was.
  EXPECT_EQ(read_file(folder() / LOCK_FILE_NAME), "1");
}

TEST_F(StartupHandoffTest, VaultFailuresGiveNoVault) {
  put_record();
  const auto original = stored_text();
  mock_->reply(REFRESH_PATH, MockReply{200, REFRESH_OK});
  mock_->reply(TICKET_PATH, MockReply{200, TICKET_OK});

  vault_->fail_with("no service", platform::MemoryVault::Op::Read);
  run(context());
  EXPECT_EQ(log_, own_signin_line("no-vault"));
  EXPECT_TRUE(requested_paths().empty());

  // The store of the rotated record fails: no ticket is asked for.
  vault_->fail_with("refused", platform::MemoryVault::Op::Write);
  // This run gets as far as the refresh request, which shows that the read now succeeds and only
  // the write fails. The old record must survive that.
  run(context());
  EXPECT_EQ(first_, START);
  EXPECT_EQ(log_, own_signin_line("no-vault"));
  EXPECT_EQ(requested_paths(), std::vector<std::string>{REFRESH_PATH});
  EXPECT_EQ(stored_text(), original);
  expect_no_secret_logged();
}

TEST_F(StartupHandoffTest, LockIsHeldAcrossBothExchanges) {
  put_record();
  MockReply slow_ticket{200, TICKET_OK};
  // The probe starts after 700 ms and the ticket reply begins only after 1500 ms, so the probe
  // falls inside the second exchange with some 800 ms to spare.
  slow_ticket.head_delay = 1500ms;
  mock_->reply(REFRESH_PATH, MockReply{200, REFRESH_OK});
  mock_->reply(TICKET_PATH, slow_ticket);
  std::atomic<bool> busy_meanwhile{false};
  // No fatal assertion may stand between here and join(): an early return would destroy a joinable
  // thread and end the process.
  std::thread other([&] {
    std::this_thread::sleep_for(700ms);
    auto probe = acquire_device_lock(folder(), 0ms);
    busy_meanwhile = !probe && probe.error().kind == DeviceLockError::Kind::Busy;
  });
  run(context());
  other.join();
  EXPECT_TRUE(busy_meanwhile);
  // The slow ticket still led to a hand-off, so the lock was held through an exchange that
  // succeeded.
  EXPECT_NE(first_, START);
  EXPECT_FALSE(std::filesystem::exists(folder() / LOCK_FILE_NAME));
}

}  // namespace
}  // namespace dorvo::signin::test
