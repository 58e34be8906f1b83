// The four exchanges with the platform's sign-in API, against the loopback
// mock over real TLS.
#include "api/api.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/context.h"
#include "dorvo/settings.h"
#include "mock_signin_api.h"

namespace dorvo::signin {
namespace {

using namespace std::chrono_literals;
using platform::HttpClient;
using test_support::MockReply;
using test_support::MockSigninApi;
using test_support::RecordedRequest;
using Clock = std::chrono::steady_clock;

// Runs the sign-in exchanges against a mock server and checks what is sent and how each answer is
// classed. Most tests loop over exchanges_with_replies, which brings the three exchanges that
// return a value to one signature, and compare the outcome by name: 401 and 403 are Refused, a
// success status with an unusable body is BadReply, and the other failures tested are Unavailable.
// The mock and the clients are built once for the suite, so the mock is reset before each test.
// Logout returns nothing and is judged by the mock's record and the time it takes.
constexpr char GOOD_TICKET[] = "0123456789abcdef";
// The ticket has exactly 16 bytes, the shortest length that ReplyMemberRules finds accepted.
constexpr char GOOD_TICKET_REPLY[] = R"({"ticket":"0123456789abcdef"})";
// The "name" member is one the exchange does not return; its presence must do no harm.
constexpr char GOOD_REDEEM_REPLY[] = R"({"user":{"id":"u-1","name":"N"},"token":"acc","refreshToken":"ref"})";
constexpr char GOOD_REFRESH_REPLY[] = R"({"token":"acc2","refreshToken":"ref2"})";

// One exchange, its result reduced to success or its failure.
struct Exchange {
  const char* name;
  const char* path;
  // Tests combine it with a wrong status, a delay or extra bytes, so that a failure cannot come
  // from the reply's members.
  const char* good_reply;
  // Client and address are parameters, so the same exchange can run with the short limits or
  // against a closed port.
  std::function<std::expected<void, ApiFailure>(const HttpClient&, const std::string&)> run;
};

// Drops the value and keeps the error, because the exchanges return different types and the table
// needs one.
template <typename T>
std::expected<void, ApiFailure> outcome(const std::expected<T, ApiFailure>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// Built on first use and then shared. logout_everywhere is left out because it has no result to
// compare; tests that cover it call it themselves.
const std::vector<Exchange>& exchanges_with_replies() {
  static const std::vector<Exchange> all = {
      {"request_ticket", TICKET_PATH, GOOD_TICKET_REPLY,
       [](const HttpClient& c, const std::string& base) { return outcome(request_ticket(c, base, "access")); }},
      {"redeem_ticket", REDEEM_PATH, GOOD_REDEEM_REPLY,
       [](const HttpClient& c, const std::string& base) { return outcome(redeem_ticket(c, base, GOOD_TICKET)); }},
      {"refresh_session", REFRESH_PATH, GOOD_REFRESH_REPLY,
       [](const HttpClient& c, const std::string& base) { return outcome(refresh_session(c, base, "refresh")); }},
  };
  return all;
}

// Text makes a failed comparison readable. The switch has no default, so a compiler can warn when
// a new failure is not named here; the "?" is reached only by a value outside the three.
std::string failure_name(const std::expected<void, ApiFailure>& r) {
  if (r) return "success";
  switch (r.error()) {
    case ApiFailure::Refused: return "Refused";
    case ApiFailure::Unavailable: return "Unavailable";
    case ApiFailure::BadReply: return "BadReply";
  }
  return "?";
}

// The server and both clients are shared by the whole suite, and each test sees them with a fresh
// record. Tests with deliberately slow replies use the fast client so as not to wait out the real
// limits.
class SigninApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a test build nothing is created. SetUp then skips before it touches mock_, and the
    // teardown only resets empty pointers.
    if (!settings::TEST_BUILD) return;
    mock_ = MockSigninApi::start();
    client_ = signin_http_client(signin_client_options(settings::TEST_CERT_FILE));
    platform::HttpClientOptions fast = signin_client_options(settings::TEST_CERT_FILE);
    // The slow replies take 3 s or more, far beyond 700 ms, so a loaded machine does not blur
    // which side gave up.
    fast.head_timeout = 700ms;
    fast.body_timeout = 700ms;
    fast_client_ = signin_http_client(fast);
  }
  static void TearDownTestSuite() {
    mock_.reset();
    client_.reset();
    fast_client_.reset();
  }
  void SetUp() override {
    if (!settings::TEST_BUILD) GTEST_SKIP() << "needs the test build's certificate";
    ASSERT_TRUE(client_ && fast_client_);
    // Empties the record, so the counts of requests and connections in a test start at zero.
    mock_->reset();
    base_ = mock_->base_url();
  }

  // Logout's path is added by hand because the table does not contain it.
  void reply_all(const MockReply& reply) {
    for (const auto& e : exchanges_with_replies()) mock_->reply(e.path, reply);
    mock_->reply(LOGOUT_PATH, reply);
  }

  static inline std::unique_ptr<MockSigninApi> mock_;
  static inline std::shared_ptr<HttpClient> client_;
  static inline std::shared_ptr<HttpClient> fast_client_;
  std::string base_;
};

// Only what is sent counts here. The "{}" replies lack the required members, so the results are
// dropped.
TEST_F(SigninApiTest, EachExchangePostsItsPathBodyAndHeaders) {
  struct Case {
    const char* path;
    std::function<void(const HttpClient&, const std::string&)> run;
    // Compared as exact text, so the order of the members matters too: "everywhere" comes before
    // "refreshToken".
    std::string body;
    // An empty list means that the header must be absent: only the ticket request carries a bearer
    // token. The token goes into the header as it is, without the escaping that a JSON body needs.
    std::vector<std::string> authorization;
  };
  // Texts that JSON must escape show that the bodies are written, not pasted.
  const Case cases[] = {
      {TICKET_PATH,
       [](auto& c, auto& b) { (void)request_ticket(c, b, "acc\"ess\\tok"); },
       R"({"panel":"fenu-desktop"})",
       {"Bearer acc\"ess\\tok"}},
      {REDEEM_PATH,
       [](auto& c, auto& b) { (void)redeem_ticket(c, b, "tick\"et/1"); },
       R"({"ticket":"tick\"et/1"})",
       {}},
      {REFRESH_PATH,
       [](auto& c, auto& b) { (void)refresh_session(c, b, "ref+/="); },
       R"({"refreshToken":"ref+/="})",
       {}},
      {LOGOUT_PATH,
       [](auto& c, auto& b) { logout_everywhere(c, b, "ref\nline"); },
       R"({"everywhere":true,"refreshToken":"ref\nline"})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Done for each row, so that exactly one request is expected every time.
    mock_->reset();
    reply_all({.body = "{}"});
    c.run(*client_, base_);
    const auto record = mock_->record();
    ASSERT_EQ(record.requests.size(), 1u);
    const RecordedRequest& r = record.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.path);
    EXPECT_EQ(r.body, c.body);
    // Comparing the whole list also shows that the header was sent only once.
    EXPECT_EQ(r.header_values("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(r.header_values("User-Agent"), std::vector<std::string>{SIGNIN_USER_AGENT});
    EXPECT_EQ(r.header_values("Authorization"), c.authorization);
  }
}

TEST_F(SigninApiTest, GoodRepliesGiveTheirMembers) {
  // The unknown member "extra" must be ignored, not rejected.
  mock_->reply(TICKET_PATH, {.body = R"({"ticket":"0123456789abcdef","extra":[1,2]})"});
  mock_->reply(REDEEM_PATH, {.body = GOOD_REDEEM_REPLY});
  mock_->reply(REFRESH_PATH, {.body = GOOD_REFRESH_REPLY});

  EXPECT_EQ(request_ticket(*client_, base_, "a"), GOOD_TICKET);

  const auto redeemed = redeem_ticket(*client_, base_, GOOD_TICKET);
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->user_id, "u-1");
  EXPECT_EQ(redeemed->access_token, "acc");
  EXPECT_EQ(redeemed->refresh_token, "ref");

  const auto refreshed = refresh_session(*client_, base_, "r");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->access_token, "acc2");
  EXPECT_EQ(refreshed->refresh_token, "ref2");
}

TEST_F(SigninApiTest, RefusalIsRefusedWithoutReadingTheBody) {
  // The body is a good ticket reply, so the status alone has to lead to the refusal.
  for (const int status : {401, 403}) {
    // A body that would take seconds to read: a client that reads it is slow.
    reply_all({.status = status, .body = GOOD_TICKET_REPLY, .body_delay = 5000ms});
    for (const auto& e : exchanges_with_replies()) {
      SCOPED_TRACE(std::string(e.name) + " " + std::to_string(status));
      const auto started = Clock::now();
      EXPECT_EQ(failure_name(e.run(*client_, base_)), "Refused");
      // Well below the 5 s after which the body would come, so a client that waited for it fails
      // here.
      EXPECT_LT(Clock::now() - started, 2000ms);
    }
  }
}

TEST_F(SigninApiTest, OtherStatusesAreUnavailable) {
  // Every row carries the exchange's good reply, so a client that looked at the body before the
  // status would report success. Redirects count as failures like the rest.
  for (const int status : {404, 500, 502, 302, 304, 409}) {
    for (const auto& e : exchanges_with_replies()) {
      SCOPED_TRACE(std::string(e.name) + " " + std::to_string(status));
      mock_->reply(e.path, {.status = status, .body = e.good_reply});
      EXPECT_EQ(failure_name(e.run(*client_, base_)), "Unavailable");
    }
  }
}

TEST_F(SigninApiTest, UnreadableSuccessBodiesAreBadReplies) {
  struct Case {
    const char* what;
    MockReply reply;
  };
  // Each row has a success status and a complete head, so even the cut body is BadReply, whereas a
  // connection dropped before the head is Unavailable. The string that is not UTF-8 has 15
  // characters and the byte 0xFF, 16 bytes in all, so it is long enough and only its encoding is
  // wrong.
  const Case cases[] = {
      {"empty 200", {.body = ""}},
      {"empty 204", {.status = 204, .body = ""}},
      {"not JSON", {.body = "ticket=0123456789abcdef"}},
      {"unfinished JSON", {.body = R"({"ticket":"0123456789abcdef")"}},
      {"text after the value", {.body = R"({"ticket":"0123456789abcdef"} x)"}},
      {"string not UTF-8", {.body = "{\"ticket\":\"0123456789abcde\xFF\"}"}},
      {"body cut short", {.body = GOOD_REDEEM_REPLY, .cut_body = true}},
  };
  for (const auto& c : cases) {
    reply_all(c.reply);
    for (const auto& e : exchanges_with_replies()) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.what);
      EXPECT_EQ(failure_name(e.run(*client_, base_)), "BadReply");
    }
  }
}

// Each exchange's good reply followed by other bytes: only white space may
// follow the value. The JSON reader takes a NUL byte for the end of its
// input, so those rows need a check of their own.
TEST_F(SigninApiTest, OnlyWhiteSpaceMayFollowTheReplyValue) {
  struct Case {
    const char* what;
    // A std::string with an explicit length, since a C string would end at the NUL. The 5 bytes of
    // "\0junk" are the NUL and four letters; the 4 bytes of " \0{}" are a space, the NUL and two
    // braces.
    std::string after;
    const char* expect;
  };
  const Case cases[] = {
      {"white space", " \t\r\n", "success"},
      {"NUL", std::string(1, '\0'), "BadReply"},
      {"NUL and text", std::string("\0junk", 5), "BadReply"},
      {"space, NUL and a value", std::string(" \0{}", 4), "BadReply"},
      {"a second value", "{}", "BadReply"},
  };
  for (const auto& c : cases) {
    for (const auto& e : exchanges_with_replies()) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.what);
      // The text after the value is a std::string, so its NUL bytes survive the joining and reach
      // the client.
      mock_->reply(e.path, {.body = e.good_reply + c.after});
      EXPECT_EQ(failure_name(e.run(*client_, base_)), c.expect);
    }
  }
}

TEST_F(SigninApiTest, ReplyMemberRules) {
  struct Case {
    const char* path;
    const char* body;
    const char* expected;
  };
  // The ticket's minimum is counted in bytes: seven two-byte letters and an x make 7 x 2 + 1 = 15
  // and fail, eight such letters make 16 and pass. Names are case-sensitive, and numbers are not
  // turned into text. The user id must not be empty, while both tokens may be, so a caller can
  // receive empty tokens from a success.
  const Case cases[] = {
      {TICKET_PATH, R"({"ticket":"0123456789abcde"})", "BadReply"},  // 15 bytes
      {TICKET_PATH, R"({"ticket":"0123456789abcdef"})", "success"},  // 16 bytes
      {TICKET_PATH, "{\"ticket\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x\"}",
       "BadReply"},  // 8 letters, 15 bytes
      {TICKET_PATH, "{\"ticket\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"}",
       "success"},  // 8 letters, 16 bytes
      {TICKET_PATH, R"({"ticket":1234567890123456789})", "BadReply"},
      {TICKET_PATH, R"({"ticket":null})", "BadReply"},
      {TICKET_PATH, R"({"Ticket":"0123456789abcdef"})", "BadReply"},
      {TICKET_PATH, R"(["0123456789abcdef"])", "BadReply"},
      {TICKET_PATH, R"("0123456789abcdef")", "BadReply"},
      {REDEEM_PATH, R"({"user":{"id":""},"token":"a","refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"user":{"id":"u"},"token":"","refreshToken":"r"})", "success"},
      {REDEEM_PATH, R"({"user":{"id":"u"},"token":"a","refreshToken":""})", "success"},
      {REDEEM_PATH, R"({"user":{"id":7},"token":"a","refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"user":"u","token":"a","refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"user":["u"],"token":"a","refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"token":"a","refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"user":{"id":"u"},"refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"user":{"id":"u"},"token":1,"refreshToken":"r"})", "BadReply"},
      {REDEEM_PATH, R"({"user":{"id":"u"},"token":"a","refreshToken":null})", "BadReply"},
      {REFRESH_PATH, R"({"token":"","refreshToken":"short"})", "success"},
      {REFRESH_PATH, R"({"refreshToken":"r"})", "BadReply"},
      {REFRESH_PATH, R"({"token":"a"})", "BadReply"},
      {REFRESH_PATH, R"({"token":"a","refreshToken":false})", "BadReply"},
      {REFRESH_PATH, R"({"token":{"v":"a"},"refreshToken":"r"})", "BadReply"},
      {REFRESH_PATH, "[]", "BadReply"},
      {REFRESH_PATH, "null", "BadReply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    mock_->reply(c.path, {.body = c.body});
    for (const auto& e : exchanges_with_replies()) {
      // Only the exchange that posts to the row's path runs. The string_view makes this a
      // comparison of text; two plain pointers would be compared by address.
      if (std::string_view(e.path) == c.path) {
        EXPECT_EQ(failure_name(e.run(*client_, base_)), c.expected);
      }
    }
  }
}

TEST_F(SigninApiTest, SlowHeadIsUnavailable) {
  for (const auto& e : exchanges_with_replies()) {
    SCOPED_TRACE(e.name);
    // The head would come after 4 s and the client gives up after 0.7 s. With no status received
    // there is no reply to judge, hence Unavailable.
    mock_->reply(e.path, {.body = e.good_reply, .head_delay = 4000ms});
    EXPECT_EQ(failure_name(e.run(*fast_client_, base_)), "Unavailable");
  }
}

TEST_F(SigninApiTest, SlowBodyIsBadReply) {
  struct Case {
    const char* what;
    MockReply reply;
  };
  // The 40 spaces are allowed after a value, so the trickled reply is correct in itself and only
  // the time it takes can make it fail.
  const Case cases[] = {
      {"body after a pause", {.body = GOOD_TICKET_REPLY, .body_delay = 4000ms}},
      // Always moving, never done in time: the limit is on the whole read.
      {"body trickled", {.body = std::string(GOOD_TICKET_REPLY) + std::string(40, ' '), .trickle = 100ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mock_->reply(TICKET_PATH, c.reply);
    // The status had already arrived when the time ran out, which is why this is BadReply and a
    // slow head is Unavailable.
    EXPECT_EQ(failure_name(outcome(request_ticket(*fast_client_, base_, "a"))), "BadReply");
  }
}

// The one test with the real limit: the head may take up to 8 s.
TEST_F(SigninApiTest, ConfiguredClientWaitsEightSecondsForTheHead) {
  // The delay has to exceed the 8 s limit by a clear margin, so that giving up and being answered
  // can be told apart by the time.
  mock_->reply(TICKET_PATH, {.body = GOOD_TICKET_REPLY, .head_delay = 10'000ms});
  const auto started = Clock::now();
  EXPECT_EQ(failure_name(outcome(request_ticket(*client_, base_, "a"))), "Unavailable");
  const auto waited = Clock::now() - started;
  // Below 7.5 s something else would have ended the wait, such as the connect limit of 4 s. Above
  // 9.5 s it would come close to the 10 s after which the mock answers.
  EXPECT_GE(waited, 7500ms);
  EXPECT_LT(waited, 9500ms);
}

TEST_F(SigninApiTest, ConfiguredClientHasTheLimitsOfTheExchanges) {
  const auto& o = client_->options();
  // Written out in place of SIGNIN_USER_AGENT, so that a change to the constant is noticed here.
  EXPECT_EQ(o.user_agent, std::optional<std::string>("DorvoDesktop-Signin/0.1.0"));
  EXPECT_EQ(o.connect_timeout, std::optional<std::chrono::milliseconds>(4000ms));
  EXPECT_EQ(o.head_timeout, 8000ms);
  EXPECT_EQ(o.body_timeout, 8000ms);
}

TEST_F(SigninApiTest, ClientThatCannotBeBuiltFallsBackToTheDefault) {
  platform::HttpClientOptions broken = signin_client_options(settings::TEST_CERT_FILE);
  // A line break cannot stand in a header value, so no client can be built from these options.
  broken.user_agent = "Dorvo\nX-Injected: 1";
  const auto fallback = signin_http_client(broken);
  ASSERT_TRUE(fallback);
  const auto& o = fallback->options();
  // None of the sign-in options survive, not even the valid ones: there is no agent, no connect
  // limit, and 30 s in place of 8 s. The agent's absence is also how a fallback client can be
  // recognised.
  EXPECT_EQ(o.user_agent, std::nullopt);
  EXPECT_EQ(o.connect_timeout, std::nullopt);
  EXPECT_EQ(o.head_timeout, 30'000ms);
  EXPECT_EQ(o.body_timeout, 30'000ms);

  mock_->reply(TICKET_PATH, {.body = GOOD_TICKET_REPLY});
  // The fallback must still be usable, including a TLS connection to the mock.
  EXPECT_EQ(request_ticket(*fallback, base_, "a"), GOOD_TICKET);
  const auto record = mock_->record();
  ASSERT_EQ(record.requests.size(), 1u);
  EXPECT_TRUE(record.requests[0].header_values("User-Agent").empty());
  // The second line of the rejected agent text must not turn up as a header of its own.
  EXPECT_TRUE(record.requests[0].header_values("X-Injected").empty());
}

TEST_F(SigninApiTest, ConnectionRefusedIsUnavailable) {
  // A bound socket that does not listen refuses, and no other test can take its port.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The address was bound with port 0, so the system picked a free port, and getsockname is the
  // way to learn it. It comes in network byte order, hence the ntohs below.
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  for (const auto& e : exchanges_with_replies()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(failure_name(e.run(*client_, closed)), "Unavailable");
  }
  logout_everywhere(*client_, closed, "r");  // ignored, returns
  ::close(s);
}

TEST_F(SigninApiTest, ConnectionDroppedWithoutAnswerIsUnavailable) {
  // The mock takes the connection and closes it without sending a head, so no status ever arrives.
  reply_all({.drop = true});
  for (const auto& e : exchanges_with_replies()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(failure_name(e.run(*client_, base_)), "Unavailable");
  }
}

TEST_F(SigninApiTest, UnknownServerCertificateIsUnavailableAndGetsNoToken) {
  auto stranger =
      MockSigninApi::start({.cert = MockSigninApi::untrusted_cert(), .key = MockSigninApi::untrusted_key()});
  stranger->reply(TICKET_PATH, {.body = GOOD_TICKET_REPLY});
  // The certificate is checked during the TLS handshake, before the request and its token are
  // written. The good reply waiting on the other side would give success if the check were
  // skipped.
  EXPECT_EQ(failure_name(outcome(request_ticket(*client_, stranger->base_url(), "secret"))), "Unavailable");
  EXPECT_TRUE(stranger->record().requests.empty());
}

TEST_F(SigninApiTest, AccessTokenUnfitForAHeaderIsRefusedBeforeSending) {
  mock_->reply(TICKET_PATH, {.body = GOOD_TICKET_REPLY});
  // Line breaks, NUL and other control characters, with 0x1F as the last one below the space and
  // 0x7F standing alone above the printable range. The NUL entry needs its length of 3, or it
  // would be just "a".
  const std::string unfit[] = {"a\nb", "a\rb", "a\r\nX-Injected: 1", std::string("a\0b", 3), "a\x01", "a\x1F", "a\x7F"};
  for (const auto& token : unfit) {
    SCOPED_TRACE(testing::PrintToString(token));
    EXPECT_EQ(failure_name(outcome(request_ticket(*client_, base_, token))), "Unavailable");
  }
  const auto record = mock_->record();
  // Unavailable would also be the result of a network failure. That no connection was made shows
  // the token was turned down before anything was opened.
  EXPECT_EQ(record.connections, 0u);
  EXPECT_TRUE(record.requests.empty());

  // A tab may stand in a header value; an empty token too.
  EXPECT_EQ(request_ticket(*client_, base_, "a\tb"), GOOD_TICKET);
  EXPECT_EQ(request_ticket(*client_, base_, ""), GOOD_TICKET);
  const auto sent = mock_->record();
  ASSERT_EQ(sent.requests.size(), 2u);
  EXPECT_EQ(sent.requests[0].header_values("Authorization"), std::vector<std::string>{"Bearer a\tb"});
  // With an empty token only the bare word arrives, without the space that would separate it from
  // a token.
  EXPECT_EQ(sent.requests[1].header_values("Authorization"), std::vector<std::string>{"Bearer"});
}

TEST_F(SigninApiTest, BodyTextThatIsNotUtf8IsNotSent) {
  reply_all({.body = "{}"});
  // Had the body been sent, the "{}" reply would have made this BadReply, so the name of the
  // failure already shows that it was not.
  EXPECT_EQ(failure_name(outcome(redeem_ticket(*client_, base_, "tick\xFF"))), "Unavailable");
  EXPECT_EQ(failure_name(outcome(refresh_session(*client_, base_, "ref\xC3"))), "Unavailable");
  // These three bytes have the form of a UTF-8 character but stand for U+D800, which UTF-8 does
  // not allow. The 0xC3 above is a different case: the first byte of a letter whose second byte is
  // missing.
  logout_everywhere(*client_, base_, "\xED\xA0\x80");  // a lone surrogate
  // The only evidence for logout, which reports nothing to its caller.
  EXPECT_EQ(mock_->record().connections, 0u);
}

TEST_F(SigninApiTest, BearerTokenIsNeverInErrorTextsOrOnStandardError) {
  // A text that occurs nowhere else. The checks search for its first word only, so a shortened
  // token would be found too.
  const std::string secret = "SECRET-bearer-7f3a9c";
  auto stranger =
      MockSigninApi::start({.cert = MockSigninApi::untrusted_cert(), .key = MockSigninApi::untrusted_key()});
  mock_->reply("/slow", {.body = "{}", .head_delay = 3000ms});
  mock_->reply("/drop", {.drop = true});
  mock_->reply("/cut", {.body = GOOD_TICKET_REPLY, .cut_body = true});
  mock_->reply(TICKET_PATH, {.status = 401});

  // Has to start before the first request. Until GetCapturedStderr is called, standard error is
  // redirected and nothing appears on the console.
  testing::internal::CaptureStderr();
  std::vector<std::string> errors;
  // Works on the HTTP client itself, because ApiFailure carries no text. A request can fail at the
  // head or only while the body is read, so both messages are collected.
  auto collect = [&](const std::string& url, const std::string& token) {
    platform::HttpRequest request;
    request.url = url;
    request.json_body = "{}";
    request.bearer_token = token;
    auto reply = fast_client_->perform(request);
    if (!reply) {
      errors.push_back(reply.error().message);
      return;
    }
    if (auto body = reply->read_body(); !body) errors.push_back(body.error().message);
  };
  collect(stranger->base_url() + "/x", secret);
  collect(base_ + "/slow", secret);
  collect(base_ + "/drop", secret);
  collect(base_ + "/cut", secret);
  // The line break makes the token unfit for a header, and the message that says so must not quote
  // it.
  collect(base_ + "/x", secret + "\n");
  (void)request_ticket(*fast_client_, base_, secret);
  (void)request_ticket(*fast_client_, stranger->base_url(), secret);
  const std::string log = testing::internal::GetCapturedStderr();

  // One for each call of collect: unknown certificate, late head, dropped connection, cut body,
  // unfit token. A call that succeeded would leave its failure path unchecked.
  EXPECT_EQ(errors.size(), 5u);
  for (const auto& e : errors) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST_F(SigninApiTest, LogoutDropsEveryOutcomeWithoutReadingTheBody) {
  // A success and a refusal whose bodies come 5 s late, a server error and a dropped connection.
  // The caller sees no difference between them.
  for (const MockReply& reply :
       {MockReply{.status = 200, .body = "{}", .body_delay = 5000ms}, MockReply{.status = 401, .body_delay = 5000ms},
        MockReply{.status = 500, .body = "not json"}, MockReply{.drop = true}}) {
    mock_->reply(LOGOUT_PATH, reply);
    const auto started = Clock::now();
    logout_everywhere(*client_, base_, "r");
    EXPECT_LT(Clock::now() - started, 2000ms);
  }
  // All four requests reached the mock, the dropped one included, so the quick returns do not come
  // from sending nothing.
  EXPECT_EQ(mock_->record().requests.size(), 4u);
}

TEST_F(SigninApiTest, ContextOverloadsUseTheContextsClientAndBase) {
  mock_->reply(TICKET_PATH, {.body = GOOD_TICKET_REPLY});
  mock_->reply(REDEEM_PATH, {.body = GOOD_REDEEM_REPLY});
  mock_->reply(REFRESH_PATH, {.body = GOOD_REFRESH_REPLY});
  mock_->reply(LOGOUT_PATH, {.body = "{}"});
  // Only the client and the address are set, which is all these overloads need; no vault or folder
  // is involved.
  SigninContext context;
  context.client = client_;
  context.api_base = base_;
  EXPECT_EQ(request_ticket(context, "a"), GOOD_TICKET);
  EXPECT_TRUE(redeem_ticket(context, GOOD_TICKET));
  EXPECT_TRUE(refresh_session(context, "r"));
  logout_everywhere(context, "r");
  EXPECT_EQ(mock_->record().requests.size(), 4u);

  // Without a client the exchanges must report Unavailable and logout must simply return. The
  // number of requests stays at four, so nothing was sent by other means either.
  SigninContext without_client;
  without_client.api_base = base_;
  EXPECT_EQ(failure_name(outcome(request_ticket(without_client, "a"))), "Unavailable");
  EXPECT_EQ(failure_name(outcome(redeem_ticket(without_client, GOOD_TICKET))), "Unavailable");
  EXPECT_EQ(failure_name(outcome(refresh_session(without_client, "r"))), "Unavailable");
  logout_everywhere(without_client, "r");
  EXPECT_EQ(mock_->record().requests.size(), 4u);
}

// Stands outside the fixture because it only builds the context and sends nothing, so it needs no
// mock and is not skipped.
TEST(SigninContext, ProgramContextUsesTheSharedNamesAndTheConfiguredApi) {
  SigninSettings given;
  given.api_base = settings::SIGNIN_API_BASE;
  given.vault_service = settings::SIGNIN_VAULT_SERVICE;
  given.trusted_ca_file = settings::TEST_CERT_FILE;
  const auto names = vault_names(given);
  EXPECT_EQ(names.service, settings::SIGNIN_VAULT_SERVICE);
  // The service name comes from the settings, but the user is fixed. Other applications look the
  // item up by both, so neither can change on one side alone.
  EXPECT_EQ(names.user, "shared");

  const SigninContext context = make_signin_context(given, "/tmp/dorvo-signin-test-folder");
  EXPECT_EQ(context.service, settings::SIGNIN_VAULT_SERVICE);
  EXPECT_EQ(context.user, "shared");
  EXPECT_EQ(context.folder, "/tmp/dorvo-signin-test-folder");
  EXPECT_EQ(context.lock_wait, 3000ms);
  EXPECT_EQ(context.api_base, settings::SIGNIN_API_BASE);
  ASSERT_TRUE(context.client);
  // Also shows that the configured client was built, since the fallback client has no user agent.
  EXPECT_EQ(context.client->options().user_agent, std::optional<std::string>(SIGNIN_USER_AGENT));
  // The certificate file from the settings has to arrive in the client as an additional authority.
  EXPECT_EQ(context.client->options().extra_ca_file, settings::TEST_CERT_FILE);
  EXPECT_TRUE(context.vault);
}

}  // namespace
}  // namespace dorvo::signin
