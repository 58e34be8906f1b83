#include "store/startup_handoff.h"

#include <cstdlib>
#include <expected>

#include "api/api.h"
#include "api/handoff.h"
#include "platform/text.h"
#include "store/log.h"
#include "store/record.h"
#include "store/signin_folder.h"

namespace dorvo::signin {

namespace {

constexpr char SWITCH_OFF[] = "0";

// The reason for a failed exchange. Only a refusal deletes the record (its
// token is dead); any other failure leaves it for the next start.
std::string_view after_failed_exchange(ApiFailure failure, const SigninContext& ctx) {
  if (failure != ApiFailure::Refused) return REASON_OFFLINE;
  (void)delete_shared_record(ctx);
  return REASON_REFUSED;
}

// Steps under the device lock; the guard ends with this call, before the
// caller logs.
std::expected<std::string, std::string_view> hand_off(std::string_view start, const SigninContext& ctx) {
  auto lock = acquire_device_lock(ctx.folder, ctx.lock_wait);
  if (!lock) return std::unexpected(REASON_BUSY);

  auto loaded = load_shared_record(ctx);
  if (!loaded) return std::unexpected(REASON_NO_VAULT);
  if (!*loaded) return std::unexpected(REASON_NO_RECORD);
  const SharedRecord& record = **loaded;

  auto tokens = refresh_session(ctx, record.refresh_token);
  if (!tokens) return std::unexpected(after_failed_exchange(tokens.error(), ctx));

  // The refresh rotated the token: the old one is spent, so the new one
  // must be stored before anything else can fail.
  auto rotated = make_shared_record(record.user_id, tokens->refresh_token);
  if (!rotated) return std::unexpected(REASON_NO_VAULT);
  const std::string text = encode_shared_record(*rotated);
  if (text.empty() || !store_shared_record(ctx, text)) return std::unexpected(REASON_NO_VAULT);

  auto ticket = request_ticket(ctx, tokens->access_token);
  if (!ticket) return std::unexpected(after_failed_exchange(ticket.error(), ctx));
  return handoff_url(*ticket, next_path(start), ctx.api_base);
}

}  // namespace

bool shared_signin_enabled() {
  const char* value = std::getenv(SHARED_SIGNIN_ENV);
  return value == nullptr || platform::trim_white_space(value) != SWITCH_OFF;
}

std::string resume_shared_session(std::string_view start, LastSeenSignOut& seen,
                                  const std::function<SigninContext()>& make_context) {
  if (!shared_signin_enabled()) {
    signin_log(LOG_START_OFF);
    return std::string(start);
  }
  const SigninContext ctx = make_context();
  // The baseline of the sign-out watch, whatever happens below.
  seen.at.exchange(read_signed_out_at(ctx.folder));

  auto address = hand_off(start, ctx);
  if (!address) {
    signin_log(std::string(LOG_START_OWN_PREFIX) + std::string(address.error()) + LOG_START_OWN_SUFFIX);
    return std::string(start);
  }
  signin_log(LOG_START_HANDOFF);
  return std::move(*address);
}

}  // namespace dorvo::signin
