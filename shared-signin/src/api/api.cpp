#include "api/api.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "api/json_input.h"

namespace dorvo::signin {
namespace {

using nlohmann::json;
using platform::HttpClient;
using platform::HttpResponse;

constexpr int STATUS_UNAUTHORIZED = 401;
constexpr int STATUS_FORBIDDEN = 403;

std::unexpected<ApiFailure> failure(ApiFailure f) { return std::unexpected(f); }

// POSTs `body` as compact JSON. json objects keep their members sorted by
// name (byte order), which is the order the platform expects.
std::expected<HttpResponse, ApiFailure> post(const HttpClient& client, std::string_view api_base, std::string_view path,
                                             const json& body, std::optional<std::string_view> bearer = std::nullopt) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::Post;
  request.url = std::string(api_base);
  request.url += path;
  try {
    request.json_body = body.dump();
  } catch (const json::type_error&) {
    return failure(ApiFailure::Unavailable);  // a text that is not UTF-8: the request cannot be built
  }
  if (bearer) request.bearer_token = std::string(*bearer);
  auto reply = client.perform(request);
  if (!reply) return failure(ApiFailure::Unavailable);
  return std::move(*reply);
}

// A top-level value that is not an object has no members.
const std::string* string_member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::expected<json, ApiFailure> exchange(const HttpClient& client, std::string_view api_base, std::string_view path,
                                         const json& body, std::optional<std::string_view> bearer = std::nullopt) {
  auto reply = post(client, api_base, path, body, bearer);
  if (!reply) return failure(reply.error());
  return read_json_reply(*reply);
}

}  // namespace

platform::HttpClientOptions signin_client_options(std::string extra_ca_file) {
  platform::HttpClientOptions options;
  options.user_agent = SIGNIN_USER_AGENT;
  options.connect_timeout = SIGNIN_CONNECT_LIMIT;
  options.head_timeout = SIGNIN_HEAD_LIMIT;
  options.body_timeout = SIGNIN_BODY_LIMIT;
  options.max_body_bytes = SIGNIN_MAX_REPLY_BYTES;
  options.extra_ca_file = std::move(extra_ca_file);
  return options;
}

std::shared_ptr<platform::HttpClient> signin_http_client(const platform::HttpClientOptions& options) {
  auto client = HttpClient::create(options);
  if (!client) {
    platform::HttpClientOptions plain;
    plain.extra_ca_file = options.extra_ca_file;
    client = HttpClient::create(std::move(plain));
  }
  if (!client) return nullptr;
  return std::make_shared<HttpClient>(std::move(*client));
}

std::expected<json, ApiFailure> read_json_reply(HttpResponse& reply) {
  const int status = reply.status();
  if (status == STATUS_UNAUTHORIZED || status == STATUS_FORBIDDEN) return failure(ApiFailure::Refused);
  if (status < 200 || status > 299) return failure(ApiFailure::Unavailable);
  auto body = reply.read_body();
  if (!body) return failure(ApiFailure::BadReply);
  return read_json_body(*body);
}

std::expected<json, ApiFailure> read_json_body(std::string_view body) {
  if (!may_be_json_text(body)) return failure(ApiFailure::BadReply);
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return failure(ApiFailure::BadReply);
  return value;
}

std::expected<std::string, ApiFailure> request_ticket(const HttpClient& client, std::string_view api_base,
                                                      std::string_view access_token) {
  const auto value = exchange(client, api_base, TICKET_PATH, json{{"panel", TICKET_PANEL}}, access_token);
  if (!value) return failure(value.error());
  const std::string* ticket = string_member(*value, "ticket");
  if (!ticket || ticket->size() < MIN_TICKET_BYTES) return failure(ApiFailure::BadReply);
  return *ticket;
}

std::expected<RedeemedSession, ApiFailure> redeem_ticket(const HttpClient& client, std::string_view api_base,
                                                         std::string_view ticket) {
  const auto value = exchange(client, api_base, REDEEM_PATH, json{{"ticket", ticket}});
  if (!value) return failure(value.error());
  const auto user = value->is_object() ? value->find("user") : value->end();
  const std::string* user_id = user != value->end() ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(*value, "token");
  const std::string* refresh = string_member(*value, "refreshToken");
  if (!user_id || user_id->empty() || !token || !refresh) return failure(ApiFailure::BadReply);
  return RedeemedSession{*user_id, *token, *refresh};
}

std::expected<SessionTokens, ApiFailure> refresh_session(const HttpClient& client, std::string_view api_base,
                                                         std::string_view refresh_token) {
  const auto value = exchange(client, api_base, REFRESH_PATH, json{{"refreshToken", refresh_token}});
  if (!value) return failure(value.error());
  const std::string* token = string_member(*value, "token");
  const std::string* refresh = string_member(*value, "refreshToken");
  if (!token || !refresh) return failure(ApiFailure::BadReply);
  return SessionTokens{*token, *refresh};
}

void logout_everywhere(const HttpClient& client, std::string_view api_base, std::string_view refresh_token) {
  // Waits for the head so that the platform has taken the request; the
  // reply itself, whatever it is, is dropped unread.
  (void)post(client, api_base, LOGOUT_PATH, json{{"everywhere", true}, {"refreshToken", refresh_token}});
}

std::expected<std::string, ApiFailure> request_ticket(const SigninContext& context, std::string_view access_token) {
  if (!context.client) return failure(ApiFailure::Unavailable);
  return request_ticket(*context.client, context.api_base, access_token);
}

std::expected<RedeemedSession, ApiFailure> redeem_ticket(const SigninContext& context, std::string_view ticket) {
  if (!context.client) return failure(ApiFailure::Unavailable);
  return redeem_ticket(*context.client, context.api_base, ticket);
}

std::expected<SessionTokens, ApiFailure> refresh_session(const SigninContext& context, std::string_view refresh_token) {
  if (!context.client) return failure(ApiFailure::Unavailable);
  return refresh_session(*context.client, context.api_base, refresh_token);
}

void logout_everywhere(const SigninContext& context, std::string_view refresh_token) {
  if (context.client) logout_everywhere(*context.client, context.api_base, refresh_token);
}

}  // namespace dorvo::signin
