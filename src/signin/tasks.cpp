#include "signin/tasks.h"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "api/api.h"
#include "platform/text.h"
#include "store/log.h"
#include "store/record.h"
#include "store/sign_out.h"
#include "store/signin_folder.h"
#include "store/startup_handoff.h"

namespace dorvo::shell {
namespace {

using signin::SigninContext;
using signin::SigninError;

// Only the test for a blank input trims; the text itself goes out as the
// page sent it. Bytes that are not UTF-8 are not blank.
bool is_blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

// Steps after the exchange that gave the ticket: redeem it and store the
// user id and refresh token it gives (its access token is not kept).
TaskResult redeem_and_store(const SigninContext& ctx, std::string_view ticket) {
  auto session = signin::redeem_ticket(ctx, ticket);
  if (!session) return std::unexpected(SigninError::from(session.error()));
  auto record = signin::make_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  const std::string text = signin::encode_shared_record(*record);
  if (text.empty() || !signin::store_shared_record(ctx, text)) return std::unexpected(SigninError::no_vault());
  return true;
}

// The lock is held across the exchanges and the store, and released when
// this returns, before anything is logged.
TaskResult mint_under_lock(const SigninContext& ctx, std::string_view access_token) {
  auto lock = signin::acquire_device_lock(ctx.folder, ctx.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());
  auto ticket = signin::request_ticket(ctx, access_token);
  if (!ticket) return std::unexpected(SigninError::from(ticket.error()));
  return redeem_and_store(ctx, *ticket);
}

TaskResult adopt_under_lock(const SigninContext& ctx, std::string_view ticket) {
  auto lock = signin::acquire_device_lock(ctx.folder, ctx.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());
  return redeem_and_store(ctx, ticket);
}

// The task's body as a coroutine of the blocking pool.
asio::awaitable<TaskResult> run_task(BlockingTask task) { co_return task(); }

void log_written_or_failed(const TaskResult& result, std::string_view written, std::string_view failed) {
  if (result) {
    signin::signin_log(written);
  } else {
    std::string line(failed);
    line.append(result.error().text());
    signin::signin_log(line);
  }
}

}  // namespace

SigninContextFactory program_signin_contexts(signin::SigninSettings settings) {
  return SigninContextFactory{[settings = std::move(settings)](std::filesystem::path folder) {
    return signin::make_signin_context(settings, std::move(folder));
  }};
}

SigninContext make_command_context(const SigninContextFactory& factory, std::filesystem::path folder) {
  return factory.make(std::move(folder));
}

TaskResult mint_task(const SigninContextFactory& contexts, std::filesystem::path folder, std::string access_token) {
  TaskResult result = [&]() -> TaskResult {
    const SigninContext ctx = make_command_context(contexts, std::move(folder));
    if (is_blank(access_token)) return std::unexpected(SigninError::bad_token());
    return mint_under_lock(ctx, access_token);
  }();  // the context and its client end here, before the log line
  log_written_or_failed(result, LOG_MINT_WRITTEN, LOG_MINT_FAILED);
  return result;
}

TaskResult adopt_task(const SigninContextFactory& contexts, std::filesystem::path folder, std::string ticket) {
  TaskResult result = [&]() -> TaskResult {
    const SigninContext ctx = make_command_context(contexts, std::move(folder));
    if (is_blank(ticket)) return std::unexpected(SigninError::bad_ticket());
    return adopt_under_lock(ctx, ticket);
  }();
  log_written_or_failed(result, LOG_ADOPT_WRITTEN, LOG_ADOPT_FAILED);
  return result;
}

TaskResult forget_task(const SigninContextFactory& contexts, std::filesystem::path folder) {
  TaskResult result = [&]() -> TaskResult {
    const SigninContext ctx = make_command_context(contexts, std::move(folder));
    return signin::sign_out_everywhere(ctx);  // takes and releases the lock itself
  }();
  if (!result) {
    std::string line(LOG_FORGET_FAILED);
    line.append(result.error().text());
    signin::signin_log(line);
  } else {
    signin::signin_log(*result ? LOG_FORGET_REMOVED : LOG_FORGET_NO_RECORD);
  }
  return result;
}

asio::awaitable<TaskOutcome> await_task(BlockingTask task, frame::Runtime& runtime) {
  try {
    // What frame::run_blocking does, with every object of the co_await
    // expression named: g++ 12 destroys a lambda or braced temporary made
    // inside a co_await expression twice, which frees a task that owns its
    // texts twice.
    asio::awaitable<TaskResult> body = run_task(std::move(task));
    asio::awaitable<TaskResult> running =
        asio::co_spawn(runtime.blocking_executor(), std::move(body), asio::use_awaitable);
    const TaskResult result = co_await std::move(running);
    if (!result) co_return std::unexpected(std::string(result.error().text()));
    co_return *result;
  } catch (...) {  // NOLINT(bugprone-empty-catch): answered below as a worker failure
    // The task threw instead of giving an outcome; it logged nothing.
  }
  co_return std::unexpected(std::string(WORKER_ERROR));
}

asio::awaitable<TaskOutcome> forget_shared_record(std::shared_ptr<const SigninContextFactory> contexts,
                                                  frame::Runtime* runtime) {
  if (!signin::shared_signin_enabled()) co_return false;
  if (!contexts || !runtime) co_return std::unexpected(std::string(WORKER_ERROR));
  // Named, not a temporary of the co_await expression: g++ 12 destroys
  // such temporaries twice.
  BlockingTask task = [contexts, folder = signin::shared_signin_dir()]() mutable {
    return forget_task(*contexts, std::move(folder));
  };
  asio::awaitable<TaskOutcome> waiting = await_task(std::move(task), *runtime);
  co_return co_await std::move(waiting);
}

}  // namespace dorvo::shell
