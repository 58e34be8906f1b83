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
#include "mock_signin_test.h"
#include "platform/vault.h"
#include "store/record.h"
#include "store_test_support.h"

namespace dorvo::signin::test {

inline constexpr char SERVICE[] = "dorvo-store-test";
inline constexpr char USER[] = "shared";

class MockApiTest : public MockSigninApiTest {
 protected:
  MockApiTest() : MockSigninApiTest(SERVICE, USER) {}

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
};

}  // namespace dorvo::signin::test
