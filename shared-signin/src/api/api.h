// The HTTPS exchanges with the platform's sign-in API. Each blocks its
// calling thread: up to 4 s to connect and 8 s in all to the reply's head,
// then up to 8 s more for the body. None is retried.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/context.h"
#include "platform/http.h"

namespace dorvo::signin {

inline constexpr char SIGNIN_USER_AGENT[] = "DorvoDesktop-Signin/0.1.0";
inline constexpr std::chrono::milliseconds SIGNIN_CONNECT_LIMIT{4'000};
inline constexpr std::chrono::milliseconds SIGNIN_HEAD_LIMIT{8'000};
inline constexpr std::chrono::milliseconds SIGNIN_BODY_LIMIT{8'000};
// Far above any reply of these exchanges; keeps a faulty peer from filling memory.
inline constexpr std::size_t SIGNIN_MAX_REPLY_BYTES = 1u << 20;

inline constexpr char TICKET_PATH[] = "/api/sso/ticket";
inline constexpr char REDEEM_PATH[] = "/api/sso/client-session";
inline constexpr char REFRESH_PATH[] = "/api/auth/refresh";
inline constexpr char LOGOUT_PATH[] = "/api/auth/logout";
// What the ticket request names as the panel that asks.
inline constexpr char TICKET_PANEL[] = "fenu-desktop";
inline constexpr std::size_t MIN_TICKET_BYTES = 16;

// User-Agent "DorvoDesktop-Signin/0.1.0", connect 4 s, head 8 s, body 8 s;
// `extra_ca_file` (empty: none) trusted besides the system store.
platform::HttpClientOptions signin_client_options(std::string extra_ca_file = {});

// The client for `options`; if it cannot be built, libcurl's default one (no
// User-Agent, no connect limit of our own, 30 s to the head and for the
// body) with the same extra CA file. Null only when not even that can be
// built; the exchanges then give Unavailable.
std::shared_ptr<platform::HttpClient> signin_http_client(const platform::HttpClientOptions& options);

// 401/403: Refused, body unread. 2xx: the body, read within the client's
// body limit and parsed as one JSON value, else BadReply. Other: Unavailable.
std::expected<nlohmann::json, ApiFailure> read_json_reply(platform::HttpResponse& reply);
// The body of a 2xx reply as one JSON value, else BadReply.
std::expected<nlohmann::json, ApiFailure> read_json_body(std::string_view body);

struct RedeemedSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};

struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
};

// api_base: an https origin without a trailing slash (SigninContext::api_base).
std::expected<std::string, ApiFailure> request_ticket(const platform::HttpClient& client, std::string_view api_base,
                                                      std::string_view access_token);
std::expected<RedeemedSession, ApiFailure> redeem_ticket(const platform::HttpClient& client, std::string_view api_base,
                                                         std::string_view ticket);
std::expected<SessionTokens, ApiFailure> refresh_session(const platform::HttpClient& client, std::string_view api_base,
                                                         std::string_view refresh_token);
// Every outcome is dropped; the reply's body is not read.
void logout_everywhere(const platform::HttpClient& client, std::string_view api_base, std::string_view refresh_token);

// The same, with the context's client and API base; a context without a
// client gives Unavailable.
std::expected<std::string, ApiFailure> request_ticket(const SigninContext& context, std::string_view access_token);
std::expected<RedeemedSession, ApiFailure> redeem_ticket(const SigninContext& context, std::string_view ticket);
std::expected<SessionTokens, ApiFailure> refresh_session(const SigninContext& context, std::string_view refresh_token);
void logout_everywhere(const SigninContext& context, std::string_view refresh_token);

}  // namespace dorvo::signin
