// A blocking HTTPS client over libcurl.
//
// perform() returns as soon as the reply's status line and headers are in;
// the body stays on the wire until read_body() is called, so a caller can
// decide from the status whether to read it at all. Dropping a response
// without reading closes its connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvo::platform {

struct HttpClientOptions {
  // None: no User-Agent header at all.
  std::optional<std::string> user_agent;
  // Longest wait for the connection (TCP and TLS). None: libcurl's own.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Longest wait from the start of perform() until the reply's status line
  // and headers have arrived, connecting included.
  std::chrono::milliseconds head_timeout{30'000};
  // Longest time read_body() may take, counted from the start of the read.
  std::chrono::milliseconds body_timeout{30'000};
  // A body larger than this fails to read instead of growing without bound.
  std::size_t max_body_bytes = 8u << 20;
  // A PEM certificate file trusted besides the system store (the tests'
  // loopback servers use one). Empty: the system store alone.
  std::string extra_ca_file;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Post;
  std::string url;  // https only
  // Sent with the content type "application/json"; POST only.
  std::optional<std::string> json_body;
  // Sent as "Authorization: Bearer " + token. Sensitive: never logged and
  // never part of an error text.
  std::optional<std::string> bearer_token;
};

struct HttpHeader {
  std::string name;  // as received
  std::string value;
};

enum class HttpErrorKind {
  InvalidRequest,  // refused before anything was sent (bad header value, bad URL)
  Timeout,         // a limit of the options was reached
  Transport,       // name resolution, connect, TLS, a broken connection, a bad reply
  BodyTooLarge,    // the body exceeded max_body_bytes
};

struct HttpError {
  HttpErrorKind kind;
  std::string message;  // for diagnostics; never holds a header value
};

namespace detail {
struct ClientState;
struct Transfer;
}  // namespace detail

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // In the order received; names keep their case.
  const std::vector<HttpHeader>& headers() const;
  // Reads the rest of the body within the client's body_timeout, counted
  // from this call. Can be called once; a second call is InvalidRequest.
  std::expected<std::string, HttpError> read_body();

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  // Fails when libcurl cannot be set up, a header value of the options is
  // unfit for HTTP, or the extra CA file cannot be read.
  static std::expected<HttpClient, HttpError> create(HttpClientOptions options = {});

  // Sends the request and waits for the reply's head. Safe to call from
  // several threads at once; requests share only TLS sessions and DNS.
  std::expected<HttpResponse, HttpError> perform(const HttpRequest& request) const;

  const HttpClientOptions& options() const;

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientState> state);
  std::shared_ptr<detail::ClientState> state_;
};

// True when `value` can stand in an HTTP header value: no control character
// other than tab, and no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace dorvo::platform
