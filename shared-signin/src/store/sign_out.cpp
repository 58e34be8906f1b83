#include "store/sign_out.h"

#include "api/api.h"
#include "store/record.h"
#include "store/signin_folder.h"

namespace dorvo::signin {

std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& ctx) {
  // Held through the logout and the stamp, so that no other application
  // stores a new record between the load and the stamp.
  auto lock = acquire_device_lock(ctx.folder, ctx.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());

  auto loaded = load_shared_record(ctx);
  if (!loaded) return std::unexpected(SigninError::no_vault());
  const bool had_record = loaded->has_value();
  if (had_record) logout_everywhere(ctx, (*loaded)->refresh_token);

  // Also a stored text that reads as absent goes: the next sign-in would
  // overwrite it anyway.
  if (!delete_shared_record(ctx)) return std::unexpected(SigninError::no_vault());
  (void)advance_signed_out_at(ctx.folder);  // a stamp that cannot be written is not reported
  return had_record;
}

}  // namespace dorvo::signin
