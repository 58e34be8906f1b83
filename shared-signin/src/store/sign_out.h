// Sign-out everywhere: ends the shared sign-in for all of the maker's
// applications on the machine.
#pragma once

#include <expected>

#include "api/context.h"

namespace dorvo::signin {

// Under the device lock: logs the shared refresh token out everywhere (the
// outcome is ignored), deletes the shared record and moves the signed-out
// stamp forward, also when there was no record, so that every running
// application notices. True when a record was there; Busy when the lock was
// not taken, NoVault when the vault failed (then the stamp stays). Blocks
// for up to the lock wait plus the logout exchange.
std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& ctx);

}  // namespace dorvo::signin
