// The sign-in commands and tasks against the loopback mock of the sign-in
// API (one per suite), with a memory vault and a private sign-in folder per
// test. Standard error is captured for the whole test, and no token or
// ticket may appear in it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/context.h"
#include "mock_signin_api.h"
#include "mock_signin_test.h"
#include "platform/vault.h"
#include "shell/setup.h"
#include "signin/tasks.h"
#include "store/record.h"
#include "store/signin_folder.h"
#include "store/startup_handoff.h"
#include "store_test_support.h"

namespace dorvo::shell::testing {

using signin::test::ScopedEnv;
using signin::test::StderrCapture;
using signin::test::TempDir;
using test_support::MockReply;

using signin::test::ACCESS;
using signin::test::NEW_REFRESH;
using signin::test::OLD_REFRESH;
using signin::test::TICKET;
using signin::test::USER_ID;
inline constexpr char REDEEMED_ACCESS[] = "redeemed-access-SECRET-0005";
inline const char* const SECRETS[] = {OLD_REFRESH, NEW_REFRESH, ACCESS, TICKET, REDEEMED_ACCESS};

inline std::string ticket_reply(std::string_view ticket = TICKET) { return nlohmann::json{{"ticket", ticket}}.dump(); }
inline std::string redeem_reply(std::string_view user_id = USER_ID, std::string_view refresh = NEW_REFRESH) {
  return nlohmann::json{{"user", {{"id", user_id}}}, {"token", REDEEMED_ACCESS}, {"refreshToken", refresh}}.dump();
}

class SigninTest : public signin::test::MockSigninApiTest {
 protected:
  SigninTest() : MockSigninApiTest(service(), user()) {}

  void SetUp() override {
    MockSigninApiTest::SetUp();
    contexts_->make = [this](std::filesystem::path folder) {
      signin::SigninContext ctx = signin::make_signin_context(signin_settings(), std::move(folder));
      ctx.vault = vault_;
      ctx.api_base = mock_->base_url();
      return ctx;
    };
    err_.emplace();
  }
  void TearDown() override {
    const std::string& all = log();
    for (const char* secret : SECRETS) EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    err_.reset();
  }

  // Standard error since the last take_log() (or the start of the test).
  std::string take_log() {
    std::string part = err_->finish();
    log_ += part;
    err_.emplace();
    return part;
  }
  // Everything so far.
  const std::string& log() {
    take_log();
    return log_;
  }

  std::filesystem::path lock_file() const { return folder() / signin::LOCK_FILE_NAME; }
  // The vault names that the program's context uses.
  static std::string service() { return signin::vault_names(signin_settings()).service; }
  static std::string user() { return signin::vault_names(signin_settings()).user; }

  void script_mint() {
    mock_->reply(signin::TICKET_PATH, MockReply{200, ticket_reply()});
    mock_->reply(signin::REDEEM_PATH, MockReply{200, redeem_reply()});
  }

  ScopedEnv env_{{signin::SIGNIN_DIR_ENV, folder().string()}, {signin::SHARED_SIGNIN_ENV, std::nullopt}};
  // The sign-in contexts of this test's apps (ShellApp) and tasks: the
  // program's, on the memory vault and the loopback API.
  std::shared_ptr<SigninContextFactory> contexts_ = std::make_shared<SigninContextFactory>();

 private:
  std::optional<StderrCapture> err_;
  std::string log_;
};

inline std::string log_line(std::string_view message) { return "[dorvo-signin] " + std::string(message) + "\n"; }

}  // namespace dorvo::shell::testing
