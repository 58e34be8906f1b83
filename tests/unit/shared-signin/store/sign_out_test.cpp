// Sign-out everywhere against the loopback mock of the sign-in API.
#include "store/sign_out.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "mock_api_fixture.h"
#include "store/signin_folder.h"
#include "unused_port.h"

namespace dorvo::signin::test {

namespace {

using namespace std::chrono_literals;
using test_support::MockReply;

// These tests run sign-out against a folder, a vault and a mock server, and check what it leaves
// in each. They pin down the order: lock, load, logout request, delete, stamp. A failure at the
// lock, the load or the delete ends the call with an error and no new stamp, while a failed logout
// request does not stop it. The result is true if a usable record was found, false if none was.
class SignOutEverywhere : public MockApiTest {
 protected:
  // Gives the raw text, so that a missing stamp (nullopt) and a damaged one stay distinct;
  // read_signed_out_at() gives 0 for both.
  std::optional<std::string> stamp_text() const {
    const auto path = folder() / STAMP_FILE_NAME;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_file(path);
  }
};

TEST_F(SignOutEverywhere, WithARecordLogsOutDeletesAndStamps) {
  put_record();
  mock_->reply(LOGOUT_PATH, MockReply{200, "{}"});
  // Read before the call, so a stamp at or above it must come from this sign-out; a missing stamp
  // would read as 0.
  const auto before = now_millis();
  StderrCapture err;
  const auto result = sign_out_everywhere(context());
  const std::string log = err.finish();

  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  const auto requests = mock_->record().requests;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, LOGOUT_PATH);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["refreshToken"], OLD_REFRESH);
  EXPECT_FALSE(stored_text());
  EXPECT_GE(read_signed_out_at(folder()), before);
  EXPECT_FALSE(std::filesystem::exists(folder() / LOCK_FILE_NAME));
  EXPECT_EQ(log.find(OLD_REFRESH), std::string::npos) << log;
}

TEST_F(SignOutEverywhere, WithoutARecordSendsNothingButStillStamps) {
  const auto before = now_millis();
  const auto result = sign_out_everywhere(context());
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_GE(read_signed_out_at(folder()), before);
}

TEST_F(SignOutEverywhere, RecordThatReadsAsAbsentIsDeletedWithoutLogout) {
  // Text that does not parse as a record counts as no record: there is no token to send, yet the
  // entry must still go.
  vault_->store_raw(SERVICE, USER, "not a record");
  const auto result = sign_out_everywhere(context());
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_FALSE(stored_text());
}

TEST_F(SignOutEverywhere, StampMovesPastOneInTheFutureAndReplacesADamagedOne) {
  std::filesystem::create_directories(folder());
  write_file(folder() / STAMP_FILE_NAME, "99999999999999");
  ASSERT_TRUE(sign_out_everywhere(context()));
  // The old stamp is ahead of the clock, so the new one is the old plus one: 99999999999999
  // becomes 100000000000000.
  EXPECT_EQ(stamp_text(), "100000000000000");

  // This text reads as 0, so the clock alone decides the new stamp, which must lie between the two
  // readings around the call.
  write_file(folder() / STAMP_FILE_NAME, "soon");
  const auto before = now_millis();
  ASSERT_TRUE(sign_out_everywhere(context()));
  const auto stamp = read_signed_out_at(folder());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, now_millis());
}

TEST_F(SignOutEverywhere, ServerThatRefusesOrCannotBeReachedChangesNothing) {
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "refused" : "unreachable");
    // The first round deletes the record, so the second needs a new one.
    put_record();
    mock_->reply(LOGOUT_PATH, MockReply{401, "{}"});
    auto ctx = context();
    if (!reachable) ctx.api_base = "https://127.0.0.1:" + std::to_string(test_support::unused_port());
    const auto before = now_millis();
    const auto result = sign_out_everywhere(ctx);
    ASSERT_TRUE(result);
    // Deleting the record and stamping do not depend on the server's answer, so the user is signed
    // out here even when offline.
    EXPECT_TRUE(*result);
    EXPECT_FALSE(stored_text());
    EXPECT_GE(read_signed_out_at(folder()), before);
  }
}

TEST_F(SignOutEverywhere, VaultFailingOnLoadChangesNothing) {
  put_record();
  std::filesystem::create_directories(folder());
  // An old value makes a rewrite visible: any advance would replace 42 with the current time.
  write_file(folder() / STAMP_FILE_NAME, "42");
  vault_->fail_with("locked", platform::MemoryVault::Op::Read);
  const auto result = sign_out_everywhere(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::no_vault());
  EXPECT_TRUE(stored_text());
  EXPECT_EQ(stamp_text(), "42");
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_FALSE(std::filesystem::exists(folder() / LOCK_FILE_NAME));
}

TEST_F(SignOutEverywhere, VaultFailingOnDeleteLeavesTheStamp) {
  put_record();
  mock_->reply(LOGOUT_PATH, MockReply{200, "{}"});
  vault_->fail_with("refused", platform::MemoryVault::Op::Remove);
  const auto result = sign_out_everywhere(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::no_vault());
  // The logout request has already gone out, but the stamp is written only once the record is
  // deleted.
  EXPECT_EQ(stamp_text(), std::nullopt);
  EXPECT_EQ(requested_paths(), std::vector<std::string>{LOGOUT_PATH});
  EXPECT_FALSE(std::filesystem::exists(folder() / LOCK_FILE_NAME));
}

TEST_F(SignOutEverywhere, AnotherHolderOfTheLockGivesBusyAndNothingChanges) {
  put_record();
  std::filesystem::create_directories(folder());
  // A lock file just written counts as live, so sign-out must wait for it and then give up.
  write_file(folder() / LOCK_FILE_NAME, "1");
  vault_->fail_with("would be no-vault");  // the lock comes first
  auto ctx = context();
  ctx.lock_wait = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto result = sign_out_everywhere(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::busy());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(vault_->calls(), 0u);
  EXPECT_TRUE(stored_text());
  EXPECT_EQ(stamp_text(), std::nullopt);
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_EQ(read_file(folder() / LOCK_FILE_NAME), "1");
}

TEST_F(SignOutEverywhere, LockIsHeldThroughTheLogout) {
  put_record();
  MockReply slow{200, "{}"};
  slow.head_delay = 1500ms;
  mock_->reply(LOGOUT_PATH, slow);
  std::atomic<bool> busy_meanwhile{false};
  std::thread other([&] {
    std::this_thread::sleep_for(500ms);
    // The reply is held back for 1500 ms and this probe runs at about 500 ms, in the middle of the
    // logout request. With no wait allowed it answers at once, and only Busy counts, not an Io
    // error.
    auto probe = acquire_device_lock(folder(), 0ms);
    busy_meanwhile = !probe && probe.error().kind == DeviceLockError::Kind::Busy;
  });
  ASSERT_TRUE(sign_out_everywhere(context()));
  other.join();
  EXPECT_TRUE(busy_meanwhile);
  EXPECT_FALSE(std::filesystem::exists(folder() / LOCK_FILE_NAME));
}

}  // namespace
}  // namespace dorvo::signin::test
