#include "signin/commands.h"

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "command/own_page.h"
#include "config/panel_url.h"
#include "framework/runtime.h"
#include "store/log.h"
#include "store/record.h"
#include "store/signin_folder.h"
#include "store/startup_handoff.h"
#include "platform/url.h"
#include "signin/tasks.h"

namespace dorvo::shell {
namespace {

CommandResult answer_of(TaskOutcome outcome) {
  if (!outcome) return command_error(std::move(outcome.error()));
  return nlohmann::json(*outcome);
}

// Awaits `step` for the call of `reply`. Should the runtime drop the task
// of the step unrun, it destroys this coroutine with it, and the guard
// answers the call "worker" on the way out.
asio::awaitable<TaskOutcome> await_for(frame::Reply reply, asio::awaitable<TaskOutcome> step) {
  IfDropped answer_worker([reply] { reply.reject(std::string(WORKER_ERROR)); });
  TaskOutcome outcome = co_await std::move(step);
  answer_worker.dismiss();
  co_return outcome;
}

// mint and share: the same checks, then their own task with the page's
// text moved into it.
template <TaskResult (*Task)(std::filesystem::path, std::string)>
asio::awaitable<CommandResult> store_from_page(frame::Invoke call, std::string_view key) {
  auto text = call.arg<std::string>(key);
  if (!text) co_return command_error(std::move(text.error()));
  if (!is_own_page(call)) co_return command_error(std::string(NOT_OWN_PAGE_ERROR));
  if (!signin::shared_signin_enabled()) co_return nlohmann::json(false);
  BlockingTask task = [folder = signin::shared_signin_dir(), text = std::move(*text)]() mutable {
    return Task(std::move(folder), std::move(text));
  };
  asio::awaitable<TaskOutcome> waiting = await_for(call.reply(), await_task(std::move(task)));
  co_return answer_of(co_await std::move(waiting));
}

}  // namespace

CommandResult dorvo_signin_state(const frame::Window& window) {
  if (!is_own_page(window)) return command_error(std::string(NOT_OWN_PAGE_ERROR));
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    const signin::SigninContext ctx = make_command_context(signin::shared_signin_dir());
    auto loaded = signin::load_shared_record(ctx);
    signed_in = loaded && loaded->has_value();
  }
  return nlohmann::json{{SIGNED_IN_MEMBER, signed_in}};
}

asio::awaitable<CommandResult> dorvo_signin_mint(frame::Invoke call) {
  return store_from_page<mint_task>(std::move(call), ACCESS_ARG);
}

asio::awaitable<CommandResult> dorvo_signin_share(frame::Invoke call) {
  return store_from_page<adopt_task>(std::move(call), TICKET_ARG);
}

asio::awaitable<CommandResult> dorvo_signin_forget(frame::Invoke call) {
  asio::awaitable<TaskOutcome> waiting = await_for(call.reply(), forget_shared_record());
  co_return answer_of(co_await std::move(waiting));
}

asio::awaitable<CommandResult> dorvo_signin_forget_here(frame::Invoke call) {
  const frame::Window& window = call.window();
  if (!is_own_page(call)) co_return command_error(std::string(NOT_OWN_PAGE_ERROR));
  asio::awaitable<TaskOutcome> waiting = await_for(call.reply(), forget_shared_record());
  TaskOutcome outcome = co_await std::move(waiting);
  if (!outcome) co_return command_error(std::move(outcome.error()));

  // This app's own sign-out is seen already: the watcher must not clear
  // the window a second time for it.
  signin::LAST_SEEN_SIGNED_OUT_AT.exchange(signin::read_signed_out_at(signin::shared_signin_dir()));
  signin::signin_log(LOG_FORGET_HERE);
  // From a worker this waits for the clearing to end, so the navigation
  // below carries no old cookie. Failures of either are not reported.
  (void)window.clear_all_browsing_data();
  if (auto panel = url::parse(config::default_panel_url())) (void)window.navigate(panel->href());
  co_return nlohmann::json(*outcome);
}

void spawn_share_command(frame::Invoke call) {
  frame::spawn(call, answer_when_done(call, dorvo_signin_share));
}

void spawn_forget_command(frame::Invoke call) {
  frame::spawn(call, answer_when_done(call, dorvo_signin_forget));
}

void spawn_forget_here_command(frame::Invoke call) {
  frame::spawn(call, answer_when_done(call, dorvo_signin_forget_here));
}

}  // namespace dorvo::shell
