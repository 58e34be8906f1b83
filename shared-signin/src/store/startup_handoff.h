// The start-up hand-off: when another of the maker's applications has left
// a shared session, the main window opens on the platform's hand-off page,
// which turns a one-time ticket into a browser session, instead of the
// panel's own sign-in. Also the switch that turns the shared sign-in off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/context.h"

namespace dorvo::signin {

inline constexpr char SHARED_SIGNIN_ENV[] = "DORVO_SHARED_SIGNIN";

// The signed-out stamp an application has seen last (ms since the Unix
// epoch); 0 at start. The hand-off sets its baseline; the sign-out watch
// and the forget-here command move it. The application owns one and hands
// it down.
struct LastSeenSignOut {
  std::atomic<std::int64_t> at{0};
};

// False only when DORVO_SHARED_SIGNIN, trimmed of white space, is "0".
// Reads the environment on every call.
bool shared_signin_enabled();

// Why a hand-off did not happen; the word goes into the log line.
inline constexpr char REASON_NO_RECORD[] = "no-record";
inline constexpr char REASON_REFUSED[] = "refused";
inline constexpr char REASON_OFFLINE[] = "offline";
inline constexpr char REASON_BUSY[] = "busy";
inline constexpr char REASON_NO_VAULT[] = "no-vault";

inline constexpr char LOG_START_OFF[] = "start: off";
inline constexpr char LOG_START_HANDOFF[] = "start: shared session \u2192 ticket hand-off";
inline constexpr char LOG_START_OWN_PREFIX[] = "start: own sign-in (";
inline constexpr char LOG_START_OWN_SUFFIX[] = ")";

// The first address of the main window: the hand-off address when the
// shared session can be continued (the shared refresh token is rotated on
// the way), else `start`. Never fails; blocks start-up for the lock wait
// and the two exchanges at most. Logs one line. The context is made by
// `make_context`, called only when the shared sign-in is on; `seen` takes
// the folder's stamp as its baseline.
std::string resume_shared_session(std::string_view start, LastSeenSignOut& seen,
                                  const std::function<SigninContext()>& make_context);

}  // namespace dorvo::signin
