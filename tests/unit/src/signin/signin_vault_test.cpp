// The sign-in commands with the real Secret Service (run under
// tools/session.sh): state, mint and forget through the dispatcher.
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell_fixture.h"
#include "signin_fixture.h"

namespace dorvo::shell::testing {
namespace {

using Kind = CallOutcome::Kind;

class SigninCommandsWithKeyring : public SigninTest {
 protected:
  void SetUp() override {
    SigninTest::SetUp();
    // The program's own context, but on the loopback API and under a
    // service name of this run alone.
    contexts_->make = [this](std::filesystem::path folder) {
      signin::SigninContext ctx = signin::make_signin_context(signin_settings(), std::move(folder));
      ctx.service = service_;
      ctx.api_base = mock_->base_url();
      return ctx;
    };
  }
  void TearDown() override {
    (void)keyring_.remove(service_, user());
    SigninTest::TearDown();
  }
  std::optional<std::string> keyring_text() {
    auto read = keyring_.read(service_, user());
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : std::nullopt;
  }

  const std::string service_ = "dorvo-shell-vault-test-" + std::to_string(::getpid());
  platform::SecretServiceVault keyring_{signin::VAULT_SCHEMA_NAME};
};

TEST_F(SigninCommandsWithKeyring, StateMintAndForget) {
  script_mint();
  mock_->reply(signin::LOGOUT_PATH, MockReply{200, "{}"});
  ShellApp shell(std::nullopt, contexts_);
  auto state = shell.call("main", "dorvo_signin_state");
  ASSERT_EQ(state.kind, Kind::Resolved) << state.error;
  EXPECT_EQ(state.value, (nlohmann::json{{"signed_in", false}}));

  auto mint = shell.call("main", "dorvo_signin_mint", {{"access", ACCESS}});
  ASSERT_EQ(mint.kind, Kind::Resolved) << mint.error;
  EXPECT_EQ(mint.value, true);
  auto text = keyring_text();
  ASSERT_TRUE(text);
  auto record = signin::parse_shared_record(*text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, USER_ID);
  EXPECT_EQ(record->refresh_token, NEW_REFRESH);
  EXPECT_EQ(shell.call("main", "dorvo_signin_state").value, (nlohmann::json{{"signed_in", true}}));

  auto forget = shell.call("main", "dorvo_signin_forget");
  ASSERT_EQ(forget.kind, Kind::Resolved) << forget.error;
  EXPECT_EQ(forget.value, true);
  EXPECT_FALSE(keyring_text());
  EXPECT_EQ(shell.call("main", "dorvo_signin_state").value, (nlohmann::json{{"signed_in", false}}));
  EXPECT_EQ(log(), log_line(LOG_MINT_WRITTEN) + log_line(LOG_FORGET_REMOVED));
}

}  // namespace
}  // namespace dorvo::shell::testing
