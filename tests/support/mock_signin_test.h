// The base of the sign-in test suites: one loopback mock of the sign-in
// API per suite (cleared before each test), an in-memory vault and a fresh
// temporary folder per test, the test secrets, and the shared record as
// the vault holds it under the suite's names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mock_signin_api.h"
#include "platform/vault.h"
#include "store/record.h"
#include "store_test_support.h"

namespace dorvo::signin::test {

inline constexpr char USER_ID[] = "user-7";
// Distinct texts, so that a log line holding any of them is caught.
inline constexpr char OLD_REFRESH[] = "old-refresh-SECRET-0001";
inline constexpr char NEW_REFRESH[] = "new-refresh-SECRET-0002";
inline constexpr char ACCESS[] = "access-SECRET-0003";
inline constexpr char TICKET[] = "ticket-SECRET-0004/+";

class MockSigninApiTest : public ::testing::Test {
 protected:
  // The vault names the suite's contexts use.
  MockSigninApiTest(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  static void SetUpTestSuite() { mock_ = test_support::MockSigninApi::start().release(); }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }
  void SetUp() override { mock_->reset(); }

  // The sign-in folder of the test (not made).
  std::filesystem::path folder() const { return tmp_.path() / "signin"; }

  void put_record(std::string_view refresh = OLD_REFRESH) {
    vault_->store_raw(service_, user_, encode_shared_record(*make_shared_record(USER_ID, refresh)));
  }
  std::optional<std::string> stored_text() const {
    auto entry = vault_->entry(service_, user_);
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
  const std::string service_;
  const std::string user_;
  TempDir tmp_;
  std::shared_ptr<platform::MemoryVault> vault_ = std::make_shared<platform::MemoryVault>();
};

}  // namespace dorvo::signin::test
