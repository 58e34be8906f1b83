// A test fixture with the loopback mock of the sign-in API (one per suite),
// an in-memory vault and a fresh sign-in folder per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/context.h"
#include "dorvo/settings.h"
#include "mock_signin_api.h"
#include "platform/vault.h"
#include "store/record.h"
#include "store_test_support.h"

namespace dorvo::signin::test {

inline constexpr char SERVICE[] = "dorvo-store-test";
inline constexpr char USER[] = "shared";
inline constexpr char USER_ID[] = "user-7";
// Distinct texts, so that a log line holding any of them is caught.
inline constexpr char OLD_REFRESH[] = "old-refresh-SECRET-0001";
inline constexpr char NEW_REFRESH[] = "new-refresh-SECRET-0002";
inline constexpr char ACCESS[] = "access-SECRET-0003";
inline constexpr char TICKET[] = "ticket-SECRET-0004/+";

class MockApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mock_ = test_support::MockSigninApi::start().release(); }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }
  void SetUp() override { mock_->reset(); }

  SigninContext context() const {
    SigninContext ctx;
    ctx.service = SERVICE;
    ctx.user = USER;
    ctx.folder = folder();
    ctx.lock_wait = std::chrono::milliseconds(3000);
    ctx.client = signin_http_client(signin_client_options(settings::TEST_CERT_FILE));
    ctx.vault = vault_;
    ctx.api_base = mock_->base_url();
    return ctx;
  }
  std::filesystem::path folder() const { return tmp_.path() / "signin"; }

  void put_record(const std::string& refresh = OLD_REFRESH) {
    vault_->store_raw(SERVICE, USER, encode_shared_record(*make_shared_record(USER_ID, refresh)));
  }
  std::optional<std::string> stored_text() const {
    auto entry = vault_->entry(SERVICE, USER);
    if (!entry) return std::nullopt;
    return entry->secret;
  }
  std::optional<SharedRecord> stored_record() const {
    auto text = stored_text();
    return text ? parse_shared_record(*text) : std::nullopt;
  }
  // Paths the mock was asked for, in order.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : mock_->record().requests) paths.push_back(r.path);
    return paths;
  }

  static inline test_support::MockSigninApi* mock_ = nullptr;
  TempDir tmp_;
  std::shared_ptr<platform::MemoryVault> vault_ = std::make_shared<platform::MemoryVault>();
};

}  // namespace dorvo::signin::test
