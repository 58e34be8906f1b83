// The blocking work of the sign-in commands that change the shared record:
// mint (from the page's access token), adopt (from a ticket) and forget
// (sign-out everywhere). Each runs on the runtime's blocking pool, builds
// its own context there and is awaited without holding a worker thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "api/context.h"
#include "framework/runtime.h"

namespace dorvo::shell {

// The error of a task that ended without an outcome (it threw, or found no
// context factory or runtime to run with).
inline constexpr std::string_view WORKER_ERROR = "worker";

inline constexpr std::string_view LOG_MINT_WRITTEN = "mint: shared record written";
inline constexpr std::string_view LOG_MINT_FAILED = "mint: ";  // + the error's text
inline constexpr std::string_view LOG_ADOPT_WRITTEN = "adopt: shared record written";
inline constexpr std::string_view LOG_ADOPT_FAILED = "adopt: ";
inline constexpr std::string_view LOG_FORGET_REMOVED = "forget: record removed";
inline constexpr std::string_view LOG_FORGET_NO_RECORD = "forget: no record";
inline constexpr std::string_view LOG_FORGET_FAILED = "forget: ";

// What a blocking task gives: mint and adopt give true (never false),
// forget whether a shared record existed.
using TaskResult = std::expected<bool, signin::SigninError>;
// What the awaiting command gets: the same with the error as its text.
using TaskOutcome = std::expected<bool, std::string>;
using BlockingTask = std::move_only_function<TaskResult()>;

// Makes the context of one sign-in call from the folder that the command
// computed. The application owns one (a managed value) and its sign-in
// commands reach it through their call; tests give one with a memory vault
// and a loopback API.
struct SigninContextFactory {
  std::function<signin::SigninContext(std::filesystem::path folder)> make;
};

// The program's: signin::make_signin_context with `settings`.
SigninContextFactory program_signin_contexts(signin::SigninSettings settings);
// A fresh context from `factory`.
signin::SigninContext make_command_context(const SigninContextFactory& factory, std::filesystem::path folder);

// Blocking. Each logs one "mint: ", "adopt: " or "forget: " line after its
// context is gone; none logs a token or a ticket.
// The token and the ticket are sent exactly as given; only the test for a
// blank one trims them.
TaskResult mint_task(const SigninContextFactory& contexts, std::filesystem::path folder, std::string access_token);
TaskResult adopt_task(const SigninContextFactory& contexts, std::filesystem::path folder, std::string ticket);
TaskResult forget_task(const SigninContextFactory& contexts, std::filesystem::path folder);

// Runs `task` on the blocking pool of `runtime` and resumes the caller on
// its own executor with the outcome; "worker" when the task throws. When
// the runtime drops the task unrun, it destroys the awaiting coroutine
// with it and nothing resumes; the runtime answers the command's call
// (frame::Runtime::spawn).
asio::awaitable<TaskOutcome> await_task(BlockingTask task, frame::Runtime& runtime);

// Sign-out everywhere for the two forget commands: false at once, with
// nothing touched or logged, when shared sign-in is switched off; else
// forget_task's outcome, run on the blocking pool of `runtime` ("worker"
// when either is missing).
asio::awaitable<TaskOutcome> forget_shared_record(std::shared_ptr<const SigninContextFactory> contexts,
                                                  frame::Runtime* runtime);

}  // namespace dorvo::shell
