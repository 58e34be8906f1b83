// A loopback HTTPS stand-in for the platform's sign-in API: the Node.js
// script mock_signin_api.mjs, run as a child process and scripted over its
// standard input and output (one JSON line per command and per answer; the
// protocol is described at the top of the script).
//
// A broken control channel is a broken test: every call below throws
// std::runtime_error when the child does not answer as it should.
//
//   auto api = MockSigninApi::start();              // a free loopback port
//   api->reply("/api/sso/ticket", {.body = R"({"ticket":"0123456789abcdef"})"});
//   ... point the client at api->base_url() ...
//   EXPECT_EQ(api->record().requests.at(0).body, R"({"panel":"fenu-desktop"})");
//
// End-to-end runs of a test build (API base https://localhost) start it with
// {.port = 443}; it also serves the hand-off page /api/sso/session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvo::test_support {

// How the mock answers one method and path.
struct MockReply {
  int status = 200;
  std::string body;
  // Added to, or replacing, the defaults: Content-Type application/json and
  // Content-Length.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds head_delay{0};  // before the status line
  std::chrono::milliseconds body_delay{0};  // between the head and the body
  std::chrono::milliseconds trickle{0};     // one body byte per interval
  bool cut_body = false;                    // announce the whole length, send half, close
  bool drop = false;                        // close the connection without answering
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target before "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;    // the bytes received

  // Every value of the headers named `name` (compared without case).
  std::vector<std::string> header_values(std::string_view name) const;
};

struct MockRecord {
  std::size_t connections = 0;  // completed TLS handshakes
  std::vector<RecordedRequest> requests;
};

struct MockOptions {
  std::uint16_t port = 0;  // 0: a free port; 443 for a build whose API base is https://localhost
  std::string host = "127.0.0.1";
  // Empty: the test build's certificate and key.
  std::filesystem::path cert;
  std::filesystem::path key;
};

class MockSigninApi {
 public:
  // Starts the server and waits until it listens.
  static std::unique_ptr<MockSigninApi> start(const MockOptions& options = {});
  // Closes the control channel, which ends the server; kills it if it lingers.
  ~MockSigninApi();
  MockSigninApi(const MockSigninApi&) = delete;
  MockSigninApi& operator=(const MockSigninApi&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://HOST:PORT", the API base to give the client.
  std::string base_url(std::string_view host = "127.0.0.1") const;

  // Answers METHOD PATH this way from now on (replacing an earlier script).
  void reply(std::string_view path, const MockReply& reply, std::string_view method = "POST");
  // What the mock received since the start or the last reset.
  MockRecord record();
  // Forgets every reply, request and connection.
  void reset();

  // A certificate and key that the test build does not trust.
  static std::filesystem::path untrusted_cert();
  static std::filesystem::path untrusted_key();

 private:
  MockSigninApi(pid_t pid, int to_child, int from_child) : pid_(pid), to_child_(to_child), from_child_(from_child) {}
  std::string exchange(const std::string& line);
  std::string read_line(std::chrono::milliseconds limit);

  pid_t pid_;
  int to_child_;
  int from_child_;
  std::uint16_t port_ = 0;
  std::string pending_;  // read from the child, not yet a whole line
  std::mutex mutex_;
};

}  // namespace dorvo::test_support
