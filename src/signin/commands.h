// The five page commands of the shared sign-in. Checks run in one order,
// and the first that fails decides the answer: the arguments, the own
// page, the switch, then the work.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "command/command.h"
#include "framework/invoke.h"
#include "framework/window.h"

namespace dorvo::shell {

// The answer to a caller that is not the application's own panel page.
inline constexpr std::string_view NOT_OWN_PAGE_ERROR = "no";
inline constexpr std::string_view SIGNED_IN_MEMBER = "signed_in";
inline constexpr std::string_view ACCESS_ARG = "access";
inline constexpr std::string_view TICKET_ARG = "ticket";
inline constexpr std::string_view LOG_FORGET_HERE = "forget: this app clears its cookies now";

struct SigninContextFactory;  // signin/tasks.h

// {"signed_in": bool}: whether the vault holds a valid shared record (a
// vault failure, or no factory, counts as no). On the main thread: one
// vault read, no lock, no network.
CommandResult dorvo_signin_state(const frame::Window& window, const SigninContextFactory* contexts);

// The asynchronous ones take the call undecoded and decode it first; they
// run on the workers of the call's application's runtime, with its
// SigninContextFactory and LastSeenSignOut (managed values), and give the
// answer that the caller sends. A call whose task the runtime drops is
// answered by the runtime (frame::DROPPED_TASK_TEXT, "worker").
asio::awaitable<CommandResult> dorvo_signin_mint(frame::Invoke call);
asio::awaitable<CommandResult> dorvo_signin_share(frame::Invoke call);
// Served to every caller that the permission table lets through.
asio::awaitable<CommandResult> dorvo_signin_forget(frame::Invoke call);
// After the forget (also when switched off): takes the folder's stamp as
// seen, clears the calling window's browsing data and sends it to the
// built-in panel address. An error of the forget skips all of that.
asio::awaitable<CommandResult> dorvo_signin_forget_here(frame::Invoke call);

// Start the command as a detached task of the runtime, which answers the
// call when it ends.
void spawn_share_command(frame::Invoke call);
void spawn_forget_command(frame::Invoke call);
void spawn_forget_here_command(frame::Invoke call);

}  // namespace dorvo::shell
