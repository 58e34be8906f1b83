// The HTTPS client under the sign-in exchanges, against the loopback mock.
#include "platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dorvo/settings.h"
#include "mock_signin_api.h"

namespace dorvo::platform {
namespace {

using namespace std::chrono_literals;
using test_support::MockReply;
using test_support::MockSigninApi;
using Clock = std::chrono::steady_clock;

// One mock server serves the whole suite and is reset before a test body runs; the exact request
// counts below rely on that reset. Outside a test build no server is started and the tests of this
// fixture are skipped.
class HttpClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (settings::TEST_BUILD) mock_ = MockSigninApi::start();
  }
  static void TearDownTestSuite() { mock_.reset(); }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the dereference below is not reached while mock_ is null,
    // and the test body does not run either.
    if (!settings::TEST_BUILD) GTEST_SKIP() << "needs the test build's certificate";
    mock_->reset();
  }

  // Trusting the loopback servers' certificate unless the options name
  // another file.
  static HttpClient client(HttpClientOptions options = {}) {
    // Filled in only when empty, so a test names just the options it is about, as in
    // client({.max_body_bytes = 100}), and still trusts the mock.
    if (options.extra_ca_file.empty()) options.extra_ca_file = settings::TEST_CERT_FILE;
    auto made = HttpClient::create(std::move(options));
    // EXPECT, because the ASSERT macros return without a value and so fit only functions that
    // return void.
    EXPECT_TRUE(made) << made.error().message;
    return std::move(*made);
  }
  static HttpRequest post(std::string_view path) {
    HttpRequest request;
    request.url = mock_->base_url() + std::string(path);
    request.json_body = "{}";
    return request;
  }

  static inline std::unique_ptr<MockSigninApi> mock_;
};

TEST_F(HttpClientTest, StatusAndHeadersArriveBeforeTheBodyIsRead) {
  mock_->reply("/slow-body", {.status = 201, .body = "late", .headers = {{"X-Mark", "m"}}, .body_delay = 1500ms});
  const auto started = Clock::now();
  // The temporary client is gone at the end of this statement, so the read_body call further down
  // also shows that a reply outlives the client that made it.
  auto reply = client().perform(post("/slow-body"));
  ASSERT_TRUE(reply) << reply.error().message;
  // The mock holds the body for 1500 ms, so a perform that waited for it could not be back within
  // 1000 ms.
  EXPECT_LT(Clock::now() - started, 1000ms) << "perform waited for the body";
  EXPECT_EQ(reply->status(), 201);
  bool marked = false;
  for (const auto& h : reply->headers()) marked = marked || (h.name == "X-Mark" && h.value == "m");
  EXPECT_TRUE(marked);
  EXPECT_EQ(reply->read_body(), "late");
}

TEST_F(HttpClientTest, BodyLimitCountsFromTheStartOfTheRead) {
  mock_->reply("/late", {.body = "body", .body_delay = 600ms});
  // The body comes after about 600 ms and is read after 900 ms. A 400 ms limit counted from the
  // reply's arrival would have run out before the body came; counted from read_body, nearly all of
  // it is left.
  auto reply = client({.body_timeout = 400ms}).perform(post("/late"));
  ASSERT_TRUE(reply) << reply.error().message;
  std::this_thread::sleep_for(900ms);  // the body is on its way meanwhile
  EXPECT_EQ(reply->read_body(), "body");
}

TEST_F(HttpClientTest, SlowHeadAndSlowBodyTimeOut) {
  mock_->reply("/slow-head", {.body = "{}", .head_delay = 3000ms});
  mock_->reply("/slow-body", {.body = "{}", .body_delay = 3000ms});
  // Both limits are 500 ms against delays of 3000 ms. A late head fails perform itself, while a
  // late body lets perform succeed and fails read_body, with the same error kind.
  const HttpClient c = client({.head_timeout = 500ms, .body_timeout = 500ms});

  const auto head = c.perform(post("/slow-head"));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpErrorKind::Timeout);

  auto reply = c.perform(post("/slow-body"));
  ASSERT_TRUE(reply) << reply.error().message;
  const auto body = reply->read_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpErrorKind::Timeout);
}

TEST_F(HttpClientTest, BodyCutShortIsAReadError) {
  mock_->reply("/cut", {.body = std::string(64, 'x'), .cut_body = true});
  // The head arrives whole, so perform succeeds; the cut shows only in read_body, as an error
  // instead of a shorter text.
  auto reply = client().perform(post("/cut"));
  ASSERT_TRUE(reply) << reply.error().message;
  const auto body = reply->read_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpErrorKind::Transport);
}

TEST_F(HttpClientTest, BodyAboveTheCapFailsToRead) {
  mock_->reply("/big", {.body = std::string(200, 'x')});
  // 200 bytes against a cap of 100: the reply still arrives with its head, and the read reports a
  // kind of its own, not a text cut to 100 bytes.
  auto reply = client({.max_body_bytes = 100}).perform(post("/big"));
  ASSERT_TRUE(reply) << reply.error().message;
  const auto body = reply->read_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpErrorKind::BodyTooLarge);
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
  // The hand-off page answers with a redirect and a cookie.
  HttpRequest request;
  request.method = HttpMethod::Get;
  // No reply is set up for this path: the mock answers it by itself, putting the ticket into the
  // cookie and the decoded next path, /app, into Location.
  request.url = mock_->base_url() + "/api/sso/session?ticket=abc&next=%2Fapp";
  auto reply = client().perform(request);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status(), 302);
  std::string location, cookie;
  for (const auto& h : reply->headers()) {
    if (h.name == "Location") location = h.value;
    if (h.name == "Set-Cookie") cookie = h.value;
  }
  EXPECT_EQ(location, "/app");
  EXPECT_TRUE(cookie.starts_with("dorvo_session=abc;")) << cookie;
  // A client that followed the redirect would have left a second request, for /app, in the record.
  EXPECT_EQ(mock_->record().requests.size(), 1u);
}

TEST_F(HttpClientTest, OnlyHttpsIsSpoken) {
  HttpRequest request = post("/x");
  // The port is the mock's own, so something is listening there. The error kind and the empty
  // record show that the scheme alone is refused, before a request goes out.
  request.url = "http://127.0.0.1:" + std::to_string(mock_->port()) + "/x";
  const auto reply = client().perform(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::InvalidRequest);
  EXPECT_EQ(mock_->record().requests.size(), 0u);
}

TEST_F(HttpClientTest, UnknownCertificateIsRefused) {
  auto stranger =
      MockSigninApi::start({.cert = MockSigninApi::untrusted_cert(), .key = MockSigninApi::untrusted_key()});
  stranger->reply("/x", {.body = "{}"});
  HttpRequest request = post("/x");
  // post() builds its address from the shared mock, so it is replaced by that of the second
  // server. The client trusts only the shared mock's certificate in addition to its defaults, and
  // the handshake fails before the request is sent.
  request.url = stranger->base_url() + "/x";
  const auto reply = client().perform(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpErrorKind::Transport);
  EXPECT_EQ(stranger->record().requests.size(), 0u);
}

TEST_F(HttpClientTest, TheExtraCaFileIsTrustedOnlyWhenGiven) {
  mock_->reply("/x", {.body = "{}"});
  // Made directly, since client() would fill in the certificate file. The same request succeeds
  // below through client(), so the extra file is what makes the difference.
  auto plain = HttpClient::create({});
  ASSERT_TRUE(plain) << plain.error().message;
  const auto refused = plain->perform(post("/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transport);
  EXPECT_EQ(mock_->record().requests.size(), 0u);

  ASSERT_TRUE(client().perform(post("/x")));
  EXPECT_EQ(mock_->record().requests.size(), 1u);

  HttpClientOptions missing;
  // A file that cannot be loaded fails the creation of the client, with the path in the message,
  // and does not wait for the first request to show.
  missing.extra_ca_file = "/nonexistent/dorvo-ca.pem";
  const auto unmade = HttpClient::create(std::move(missing));
  ASSERT_FALSE(unmade);
  EXPECT_EQ(unmade.error().kind, HttpErrorKind::Transport);
  EXPECT_NE(unmade.error().message.find("/nonexistent/dorvo-ca.pem"), std::string::npos) << unmade.error().message;
}

TEST_F(HttpClientTest, NoUserAgentUnlessConfigured) {
  mock_->reply("/x", {.body = "{}"});
  ASSERT_TRUE(client().perform(post("/x")));
  ASSERT_TRUE(client({.user_agent = "Probe/1"}).perform(post("/x")));
  const auto record = mock_->record();
  ASSERT_EQ(record.requests.size(), 2u);
  // An empty list means the header was not sent at all, which differs from a header with an empty
  // value.
  EXPECT_TRUE(record.requests[0].header_values("User-Agent").empty());
  EXPECT_EQ(record.requests[1].header_values("User-Agent"), std::vector<std::string>{"Probe/1"});
}

TEST(HeaderValue, RefusesControlCharactersOtherThanTabAndDel) {
  struct Case {
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"Bearer abc.DEF-1_~+/=", true},
      {"a\tb", true},
      {"\xC3\xA9", true},  // bytes above 0x7F are left to the peer
      {"a\rb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"\x1F", false},
      {"\x7F", false},
  };
  // PrintToString escapes control characters and the NUL byte, which would garble a failure
  // message if streamed as they are.
  for (const auto& c : cases) EXPECT_EQ(is_valid_header_value(c.value), c.valid) << testing::PrintToString(c.value);

  // The same rule guards the configured user agent when the client is created: a CR LF inside it
  // would end the header line and start another header.
  const auto made = HttpClient::create({.user_agent = "Agent\r\nX-Injected: 1"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, HttpErrorKind::InvalidRequest);
}

}  // namespace
}  // namespace dorvo::platform
