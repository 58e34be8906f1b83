#include "signin/commands.h"

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "command/own_page.h"
#include "config/panel_url.h"
#include "framework/runtime.h"
#include "platform/url.h"
#include "signin/tasks.h"
#include "store/log.h"
#include "store/record.h"
#include "store/signin_folder.h"
#include "store/startup_handoff.h"

namespace dorvo::shell {
namespace {

CommandResult answer_of(TaskOutcome outcome) {
  if (!outcome) return command_error(std::move(outcome.error()));
  return nlohmann::json(*outcome);
}

// mint and share: the same checks, then their own task with the page's
// text moved into it.
template <TaskResult (*Task)(const SigninContextFactory&, std::filesystem::path, std::string)>
asio::awaitable<CommandResult> store_from_page(frame::Invoke call, std::string_view key) {
  auto text = call.arg<std::string>(key);
  if (!text) co_return command_error(std::move(text.error()));
  if (!is_own_page(call)) co_return command_error(std::string(NOT_OWN_PAGE_ERROR));
  if (!signin::shared_signin_enabled()) co_return nlohmann::json(false);
  std::shared_ptr<const SigninContextFactory> contexts = call.state<SigninContextFactory>();
  // Not held: a runtime outlives its tasks, and this one's frame should not
  // be the runtime's last owner.
  frame::Runtime* runtime = call.app().runtime().get();
  if (!contexts || !runtime) co_return command_error(std::string(WORKER_ERROR));
  BlockingTask task = [contexts, folder = signin::shared_signin_dir(), text = std::move(*text)]() mutable {
    return Task(*contexts, std::move(folder), std::move(text));
  };
  asio::awaitable<TaskOutcome> waiting = await_task(std::move(task), *runtime);
  co_return answer_of(co_await std::move(waiting));
}

// The forget of the call, with what its application gives it.
asio::awaitable<TaskOutcome> forget_for(const frame::Invoke& call) {
  return forget_shared_record(call.state<SigninContextFactory>(), call.app().runtime().get());
}

}  // namespace

CommandResult dorvo_signin_state(const frame::Window& window, const SigninContextFactory* contexts) {
  if (!is_own_page(window)) return command_error(std::string(NOT_OWN_PAGE_ERROR));
  bool signed_in = false;
  if (signin::shared_signin_enabled() && contexts) {
    const signin::SigninContext ctx = make_command_context(*contexts, signin::shared_signin_dir());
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
  asio::awaitable<TaskOutcome> waiting = forget_for(call);
  co_return answer_of(co_await std::move(waiting));
}

asio::awaitable<CommandResult> dorvo_signin_forget_here(frame::Invoke call) {
  const frame::Window& window = call.window();
  if (!is_own_page(call)) co_return command_error(std::string(NOT_OWN_PAGE_ERROR));
  asio::awaitable<TaskOutcome> waiting = forget_for(call);
  TaskOutcome outcome = co_await std::move(waiting);
  if (!outcome) co_return command_error(std::move(outcome.error()));

  // This app's own sign-out is seen already: the watcher must not clear
  // the window a second time for it.
  if (auto seen = call.state<signin::LastSeenSignOut>()) {
    seen->at.exchange(signin::read_signed_out_at(signin::shared_signin_dir()));
  }
  signin::signin_log(LOG_FORGET_HERE);
  // From a worker this waits for the clearing to end, so the navigation
  // below carries no old cookie. Failures of either are not reported.
  (void)window.clear_all_browsing_data();
  if (auto panel = url::parse(config::default_panel_url())) (void)window.navigate(panel->href());
  co_return nlohmann::json(*outcome);
}

void spawn_share_command(frame::Invoke call) { frame::spawn(call, answer_when_done(call, dorvo_signin_share)); }

void spawn_forget_command(frame::Invoke call) { frame::spawn(call, answer_when_done(call, dorvo_signin_forget)); }

void spawn_forget_here_command(frame::Invoke call) {
  frame::spawn(call, answer_when_done(call, dorvo_signin_forget_here));
}

}  // namespace dorvo::shell
