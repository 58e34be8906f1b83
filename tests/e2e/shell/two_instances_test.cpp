// Two running instances of the real program on one machine: the same
// display, home, sign-in folder and Secret Service, each on its own start
// address ("drv" names its pages a and b). A sign-out everywhere in one
// reaches the other through the signed-out stamp and its watcher; a
// program started while a shared record exists opens the sign-in API's
// hand-off page and arrives on its start address with the session cookie
// that page set.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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

const std::string START_A = "https://localhost/app/cold-chain?standalone=1&drv=a";
const std::string START_B = "https://localhost/app/cold-chain?standalone=1&drv=b";
constexpr std::string_view SIGNED_OUT_ELSEWHERE =
    "[dorvo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
constexpr std::string_view FORGET_HERE = "[dorvo-signin] forget: this app clears its cookies now";
constexpr std::string_view TICKET = "ticket-0123456789abcdef";
constexpr std::string_view USER_ID = "user-42";
constexpr std::string_view REFRESH = "refresh-0123456789ABCDEF";
// A watch interval is 1.5 s: "within about 1.5 s" is polled for this long.
constexpr auto SIGNED_OUT_WAIT = 5s;

class ShellTwoInstances : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vault_reachable()) << "the Secret Service cannot be reached (run under tools/session.sh)";
    ASSERT_TRUE(clear_vault());
    HarnessOptions options;
    options.signin_api = true;
    options.pages[std::string(PANEL_PATH)].body = panel_page("main");
    auto harness = ShellHarness::start(std::move(options));
    ASSERT_TRUE(harness) << harness.error();
    shell_ = std::move(*harness);
    shell_->signin_api().reply("/api/sso/ticket", {.body = json{{"ticket", TICKET}}.dump()});
    shell_->signin_api().reply(
        "/api/sso/client-session",
        {.body = json{{"user", {{"id", USER_ID}}}, {"token", "access-redeemed"}, {"refreshToken", REFRESH}}.dump()});
  }

  void TearDown() override {
    if (shell_) shell_->stop_program();
    clear_vault();
  }

  ShellProcess& a() { return shell_->program(); }
  ShellProcess& b() { return *b_; }

  void start_a() {
    const std::size_t reports = shell_->reports().size();
    auto launched = shell_->launch({.args = {START_A}, .shared_signin = true});
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(shell_->wait_for_load("a", reports)) << "instance a never loaded";
  }

  void start_b() {
    const std::size_t reports = shell_->reports().size();
    auto launched = shell_->launch_another({.args = {START_B}, .shared_signin = true});
    ASSERT_TRUE(launched) << launched.error();
    b_ = *launched;
    ASSERT_TRUE(shell_->wait_for_load("b", reports)) << "instance b never loaded";
  }

  // Both up, neither signed in, then a signs in and shares it; each page
  // holds a cookie of its own.
  void start_both_signed_in() {
    start_a();
    start_b();
    EXPECT_TRUE(a().wait_for_line(Stream::Err, "[dorvo-signin] start: own sign-in (no-record)"));
    EXPECT_TRUE(b().wait_for_line(Stream::Err, "[dorvo-signin] start: own sign-in (no-record)"));
    ASSERT_EQ(shell_->invoke("a", "dorvo_signin_mint", {{"access", "page-access-token"}}), json(true));
    ASSERT_TRUE(vault_secret()) << "the mint stored no record";
    for (std::string_view page : {"a", "b"}) {
      const std::string cookie = "probe=" + std::string(page);
      ASSERT_TRUE(shell_->run_js(page,
                                 "document.cookie = '" + cookie + "; path=/; max-age=3600; secure'; return null;"));
      ASSERT_EQ(cookies(page), cookie);
    }
  }

  // The page's cookies as its requests carry them; a failure as its text.
  std::string cookies(std::string_view page) {
    auto cookies = shell_->request_cookies(page);
    return cookies ? *cookies : "(no answer: " + cookies.error() + ")";
  }

  std::optional<json> wait_for_start(std::string_view page, const std::string& start, std::size_t after) {
    return shell_->wait_for_load(
        page, after, [&](const json& load) { return load.value("href", "") == start; }, SIGNED_OUT_WAIT);
  }

  std::size_t loads_since(std::string_view page, std::size_t after) const {
    std::size_t n = 0;
    const auto all = shell_->reports();
    for (std::size_t i = after; i < all.size(); ++i)
      n += all[i].value("event", "") == "load" && all[i].value("page", "") == page;
    return n;
  }

  std::unique_ptr<ShellHarness> shell_;
  ShellProcess* b_ = nullptr;
};

TEST_F(ShellTwoInstances, ForgetInOneClearsTheOtherAndSendsItBackToItsStart) {
  start_both_signed_in();
  const std::size_t reports = shell_->reports().size();
  const auto forgot = std::chrono::steady_clock::now();
  EXPECT_EQ(shell_->invoke("a", "dorvo_signin_forget"), json(true));
  EXPECT_FALSE(vault_secret()) << "the record outlived the forget";

  auto back = wait_for_start("b", START_B, reports);
  ASSERT_TRUE(back) << "b was not sent back to its start address";
  RecordProperty(
      "forget_to_other_reload_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - forgot).count()));
  EXPECT_EQ((*back)["cookie"], "");
  EXPECT_EQ(cookies("b"), "") << "b's cookies were not cleared";
  EXPECT_TRUE(b().wait_for_line(Stream::Err, SIGNED_OUT_ELSEWHERE, 2s));

  // forget does not take its own stamp as seen: a's watcher acts on it as well.
  auto own = wait_for_start("a", START_A, reports);
  ASSERT_TRUE(own) << "a's own watcher did not act on its sign-out";
  EXPECT_EQ(cookies("a"), "");
  EXPECT_TRUE(a().wait_for_line(Stream::Err, SIGNED_OUT_ELSEWHERE, 2s));

  // Once each: the same stamp is no news on the next checks.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(a().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 1u);
  EXPECT_EQ(b().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 1u);
  EXPECT_EQ(loads_since("a", reports), 1u);
  EXPECT_EQ(loads_since("b", reports), 1u);
}

TEST_F(ShellTwoInstances, ForgetHereClearsItsOwnWindowAtOnceAndItsWatcherLeavesItAlone) {
  start_both_signed_in();
  const std::size_t reports = shell_->reports().size();
  EXPECT_EQ(shell_->invoke("a", "dorvo_signin_forget_here"), json(true));
  EXPECT_FALSE(vault_secret());

  // a: cleared and on the built-in panel address (not its start address),
  // by the command itself.
  auto shown = shell_->wait_for_load("main", reports, nullptr, SIGNED_OUT_WAIT);
  ASSERT_TRUE(shown) << "forget_here did not navigate its window";
  EXPECT_EQ((*shown)["href"], std::string(BUILTIN_PANEL_URL));
  EXPECT_EQ((*shown)["cookie"], "");
  EXPECT_EQ(cookies("main"), "");
  EXPECT_EQ(a().count_lines(Stream::Err, FORGET_HERE), 1u);
  EXPECT_EQ(a().count_lines(Stream::Err, "[dorvo-signin] forget: record removed"), 1u);

  // b: by its watcher, back to its own start address.
  auto back = wait_for_start("b", START_B, reports);
  ASSERT_TRUE(back) << "b was not sent back to its start address";
  EXPECT_EQ(cookies("b"), "");
  EXPECT_TRUE(b().wait_for_line(Stream::Err, SIGNED_OUT_ELSEWHERE, 2s));

  // Two watch intervals and more: a's watcher never clears a for it.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(a().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 0u) << "a was cleared twice";
  EXPECT_EQ(loads_since("main", reports), 1u);
  EXPECT_EQ(loads_since("a", reports), 0u) << "a's watcher sent it to its start address";
  EXPECT_EQ(b().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 1u);
  EXPECT_EQ(loads_since("b", reports), 1u);
}

TEST_F(ShellTwoInstances, AProgramStartedWhileARecordExistsArrivesSignedInThroughTheHandOff) {
  constexpr std::string_view ROTATED = "rotated-refresh-0123456789";
  constexpr std::string_view HANDOFF_TICKET = "handoff-ticket-0123456789";
  start_a();
  ASSERT_EQ(shell_->invoke("a", "dorvo_signin_mint", {{"access", "page-access-token"}}), json(true));
  ASSERT_TRUE(shell_->run_js("a", "document.cookie = 'probe=a; path=/; max-age=3600; secure'; return null;"));

  auto& api = shell_->signin_api();
  api.reset();
  api.reply("/api/auth/refresh", {.body = json{{"token", "access-from-refresh"}, {"refreshToken", ROTATED}}.dump()});
  api.reply("/api/sso/ticket", {.body = json{{"ticket", HANDOFF_TICKET}}.dump()});
  const std::size_t reports = shell_->reports().size();
  start_b();
  EXPECT_TRUE(b().wait_for_line(Stream::Err, "[dorvo-signin] start: shared session \u2192 ticket hand-off"));

  // The hand-off page redirected to the start address: one load there,
  // with the start address as the panel's own.
  ASSERT_EQ(loads_since("b", reports), 1u);
  const json load = shell_->loads("b").back();
  EXPECT_EQ(load["href"], START_B);
  EXPECT_EQ(load["panelUrl"], START_B);
  const std::string jar = cookies("b");
  EXPECT_NE(jar.find("dorvo_session=" + std::string(HANDOFF_TICKET)), std::string::npos)
      << "the hand-off's session cookie is missing: \"" << jar << "\"";

  // Rotate the refresh token, ask a ticket with the new access token, open
  // the hand-off with the start address's path and query to go next.
  const auto requests = api.record().requests;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /api/auth/refresh");
  EXPECT_EQ(requests[0].body, R"({"refreshToken":")" + std::string(REFRESH) + R"("})");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /api/sso/ticket");
  EXPECT_EQ(requests[1].header_values("Authorization"), std::vector<std::string>{"Bearer access-from-refresh"});
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/api/sso/session?ticket=" + std::string(HANDOFF_TICKET) +
                                    "&next=%2Fapp%2Fcold-chain%3Fstandalone%3D1%26drv%3Db");

  // The vault holds the rotated record; the lock is gone.
  auto secret = vault_secret();
  ASSERT_TRUE(secret);
  const json record = json::parse(*secret);
  EXPECT_EQ(record["user_id"], USER_ID);
  EXPECT_EQ(record["refresh_token"], ROTATED);
  EXPECT_FALSE(fs::exists(shell_->signin_dir() / signin::LOCK_FILE_NAME));

  // The first instance is left as it was.
  EXPECT_EQ(shell_->run_js("a", "return document.cookie;"), json("probe=a"));
  EXPECT_EQ(a().count_lines(Stream::Err, SIGNED_OUT_ELSEWHERE), 0u);
}

}  // namespace
