// What every page command of the shell shares, whichever folder holds it:
// the result it gives, the entry of the command table and the helpers that
// answer a call. Both the dispatcher (shell/) and the sign-in commands
// (signin/) include this; neither includes the other's headers for it.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/invoke.h"

namespace dorvo::shell {

// A JSON value, or an error text that reaches the page exactly as written.
using CommandResult = std::expected<nlohmann::json, std::string>;

inline CommandResult command_error(std::string text) { return std::unexpected(std::move(text)); }

// A synchronous command runs on the thread that delivers the call (the
// main thread); an asynchronous one runs as a detached task of the
// runtime. Both decode their arguments first, in the order of the command's
// signature, and stop at the first failure.
using SyncBody = CommandResult (*)(const frame::Invoke&);
using AsyncBody = asio::awaitable<CommandResult> (*)(frame::Invoke);
// Starts the command's own task, which answers the call itself.
using Launcher = void (*)(frame::Invoke);

// One entry of the command table: exactly one of the three is set.
struct Command {
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
  Launcher launch = nullptr;
};

// Runs `body` for the call and answers the call with its result.
inline asio::awaitable<void> answer_when_done(frame::Invoke call, AsyncBody body) {
  asio::awaitable<CommandResult> running = body(call);
  CommandResult result = co_await std::move(running);
  call.reply().answer(std::move(result));
}

}  // namespace dorvo::shell
