// One transfer per request on its own multi handle, driven on the calling
// thread: perform() drives it until the header callback has seen the end of
// the final head, read_body() drives it on to the end under its own
// deadline. libcurl has no option for "time to the head" alone, and
// CURLOPT_TIMEOUT_MS would also cut the body, so both limits are deadlines
// of our own drive loop.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>

namespace dorvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char CONTENT_TYPE_JSON[] = "Content-Type: application/json";
// Without it libcurl holds a larger POST body back for up to a second,
// waiting for "100 Continue".
constexpr char NO_EXPECT[] = "Expect:";
constexpr char AUTHORIZATION_BEARER[] = "Authorization: Bearer ";
constexpr char HTTPS_ONLY[] = "https";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using CurlShare = std::unique_ptr<CURLSH, ShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, SlistDeleter>;

std::unexpected<HttpError> fail(HttpErrorKind kind, std::string message) {
  return std::unexpected(HttpError{kind, std::move(message)});
}

// curl_global_init is not safe to race; a function-local static is
// initialised exactly once. Never cleaned up: other threads may still use
// libcurl while the process ends.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The CA bundle file this libcurl was built to use.
std::string default_ca_file() {
  CurlEasy probe(curl_easy_init());
  char* path = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) != CURLE_OK || !path) return {};
  return path;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

namespace detail {

struct ClientState {
  HttpClientOptions options;
  CurlShare share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  // Test builds: the system bundle followed by the test certificate. With
  // OpenSSL a CA blob replaces CURLOPT_CAINFO, so the system roots go in too.
  std::string ca_bundle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ClientState*>(self)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ClientState*>(self)->share_locks[data].unlock();
  }
};

struct Transfer {
  std::shared_ptr<const ClientState> client;  // outlives the handles: they use its share
  CurlMulti multi;
  CurlEasy easy;
  CurlSlist request_headers;
  std::string request_body;
  char error_text[CURL_ERROR_SIZE] = {};

  int status = 0;
  bool head_done = false;
  std::vector<HttpHeader> headers;

  std::string body;
  bool body_too_large = false;
  bool body_taken = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // An unfinished transfer is cut here, which closes its connection.
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
    easy.reset();
    multi.reset();
  }

  HttpError curl_failure(CURLcode code) const {
    std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: return {HttpErrorKind::Timeout, std::move(text)};
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL: return {HttpErrorKind::InvalidRequest, std::move(text)};
      default: return {HttpErrorKind::Transport, std::move(text)};
    }
  }
};

}  // namespace detail

namespace {

using detail::ClientState;
using detail::Transfer;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Sees every head line, interim (1xx) heads and trailers included; the head
// that counts is the first with a final status.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.head_done) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      const char* first = line.data() + space + 1;
      std::from_chars(first, line.data() + line.size(), status);
    }
    t.status = status;
    t.headers.clear();
  } else if (line.empty()) {
    t.head_done = t.status >= 200;
  } else if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    auto& value = t.headers.back().value;  // obsolete line folding
    value += ' ';
    value += trim_ows(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (length > t.client->options.max_body_bytes - std::min(t.body.size(), t.client->options.max_body_bytes)) {
    t.body_too_large = true;
    return 0;  // CURLE_WRITE_ERROR ends the transfer
  }
  t.body.append(data, length);
  return length;
}

enum class DriveEnd { Reached, Finished, TimedOut, Failed };

// Runs the transfer on this thread until `reached()` holds, the transfer
// ends, or the deadline passes.
template <typename Goal>
DriveEnd drive(Transfer& t, Clock::time_point deadline, Goal reached) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(t.multi.get(), &running) != CURLM_OK) return DriveEnd::Failed;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(t.multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        t.done = true;
        t.result = msg->data.result;
      }
    }
    if (reached()) return DriveEnd::Reached;
    if (t.done) return DriveEnd::Finished;
    const auto now = Clock::now();
    if (now >= deadline) return DriveEnd::TimedOut;
    // curl_multi_poll also wakes for libcurl's own timers.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    const int wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (curl_multi_poll(t.multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) return DriveEnd::Failed;
  }
}

std::string limit_text(std::string_view what, milliseconds limit) {
  return std::string(what) + " within " + std::to_string(limit.count()) + " ms";
}

}  // namespace

// ---- HttpResponse ----

HttpResponse::HttpResponse(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status; }

const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->headers; }

std::expected<std::string, HttpError> HttpResponse::read_body() {
  Transfer& t = *transfer_;
  if (t.body_taken) return fail(HttpErrorKind::InvalidRequest, "the body was already read");
  t.body_taken = true;
  if (!t.done) {
    const milliseconds limit = t.client->options.body_timeout;
    switch (drive(t, Clock::now() + limit, [&] { return t.done; })) {
      case DriveEnd::Reached:
      case DriveEnd::Finished: break;
      case DriveEnd::TimedOut: return fail(HttpErrorKind::Timeout, limit_text("the body was not read", limit));
      case DriveEnd::Failed: return fail(HttpErrorKind::Transport, "the transfer could not be driven");
    }
  }
  if (t.body_too_large) {
    return fail(HttpErrorKind::BodyTooLarge,
                "the body is larger than " + std::to_string(t.client->options.max_body_bytes) + " bytes");
  }
  if (t.result != CURLE_OK) return std::unexpected(t.curl_failure(t.result));
  return std::move(t.body);
}

// ---- HttpClient ----

HttpClient::HttpClient(std::shared_ptr<detail::ClientState> state) : state_(std::move(state)) {}

const HttpClientOptions& HttpClient::options() const { return state_->options; }

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
  if (!curl_ready()) return fail(HttpErrorKind::Transport, "libcurl could not be initialised");
  if (options.user_agent && !is_valid_header_value(*options.user_agent)) {
    return fail(HttpErrorKind::InvalidRequest, "the User-Agent cannot stand in an HTTP header");
  }
  auto state = std::make_shared<ClientState>();
  state->options = std::move(options);

  // Later requests resume TLS sessions and reuse name look-ups. Connections
  // are not shared: libcurl does not support that across threads.
  state->share.reset(curl_share_init());
  if (!state->share) return fail(HttpErrorKind::Transport, "libcurl share could not be made");
  CURLSH* share = state->share.get();
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ClientState::lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ClientState::unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, state.get()) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    return fail(HttpErrorKind::Transport, "libcurl share could not be set up");
  }

  if (const std::string& extra = state->options.extra_ca_file; !extra.empty()) {
    // Trust the system store and exactly one more certificate. Verification
    // stays on.
    const auto extra_cert = read_file(extra.c_str());
    if (!extra_cert) return fail(HttpErrorKind::Transport, "cannot read the CA certificate " + extra);
    const std::string system_file = default_ca_file();
    if (auto system = system_file.empty() ? std::nullopt : read_file(system_file.c_str())) {
      state->ca_bundle = std::move(*system);
      state->ca_bundle += '\n';
    }
    state->ca_bundle += *extra_cert;
  }
  return HttpClient(std::move(state));
}

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request) const {
  const HttpClientOptions& options = state_->options;
  if (request.json_body && request.method != HttpMethod::Post) {
    return fail(HttpErrorKind::InvalidRequest, "a body needs POST");
  }
  // Checked here because libcurl would send a line feed in a header as is.
  if (request.bearer_token && !is_valid_header_value(*request.bearer_token)) {
    return fail(HttpErrorKind::InvalidRequest, "the bearer token cannot stand in an HTTP header");
  }

  auto t = std::make_unique<Transfer>();
  t->client = state_;
  t->easy.reset(curl_easy_init());
  t->multi.reset(curl_multi_init());
  if (!t->easy || !t->multi) return fail(HttpErrorKind::Transport, "libcurl handles could not be made");
  CURL* easy = t->easy.get();

  curl_slist* list = nullptr;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown) list = grown;
    return grown != nullptr;
  };
  bool headers_ok = add_header(NO_EXPECT);
  if (request.json_body) headers_ok = headers_ok && add_header(CONTENT_TYPE_JSON);
  if (request.bearer_token) headers_ok = headers_ok && add_header(AUTHORIZATION_BEARER + *request.bearer_token);
  t->request_headers.reset(list);
  if (!headers_ok) return fail(HttpErrorKind::Transport, "out of memory for the request headers");

  bool set = true;
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, HTTPS_ONLY);
  opt(CURLOPT_REDIR_PROTOCOLS_STR, HTTPS_ONLY);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_VERBOSE, 0L);  // verbose output would show the Authorization header
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  opt(CURLOPT_SHARE, state_->share.get());
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT reply is not the head
  opt(CURLOPT_ERRORBUFFER, t->error_text);
  opt(CURLOPT_HEADERFUNCTION, &on_header);
  opt(CURLOPT_HEADERDATA, t.get());
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, t.get());
  opt(CURLOPT_HTTPHEADER, t->request_headers.get());
  if (options.user_agent) opt(CURLOPT_USERAGENT, options.user_agent->c_str());
  if (options.connect_timeout) opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  if (!state_->ca_bundle.empty()) {
    curl_blob blob{const_cast<char*>(state_->ca_bundle.data()), state_->ca_bundle.size(), CURL_BLOB_NOCOPY};
    opt(CURLOPT_CAINFO_BLOB, &blob);
  }
  if (request.method == HttpMethod::Post) {
    t->request_body = request.json_body.value_or(std::string());
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    opt(CURLOPT_POSTFIELDS, t->request_body.data());
  } else {
    opt(CURLOPT_HTTPGET, 1L);
  }
  if (!set) return fail(HttpErrorKind::InvalidRequest, "the request could not be set up");
  if (curl_multi_add_handle(t->multi.get(), easy) != CURLM_OK) {
    t->easy.reset();  // not added: nothing to remove
    return fail(HttpErrorKind::Transport, "the request could not be started");
  }

  Transfer& tr = *t;
  switch (drive(tr, Clock::now() + options.head_timeout, [&] { return tr.head_done; })) {
    case DriveEnd::Reached: return HttpResponse(std::move(t));
    case DriveEnd::Finished:
      if (tr.result == CURLE_OK) return fail(HttpErrorKind::Transport, "the reply ended without a head");
      return std::unexpected(tr.curl_failure(tr.result));
    case DriveEnd::TimedOut: return fail(HttpErrorKind::Timeout, limit_text("no reply head", options.head_timeout));
    case DriveEnd::Failed: break;
  }
  return fail(HttpErrorKind::Transport, "the transfer could not be driven");
}

}  // namespace dorvo::platform
