#include "shell/dispatch.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "command/command.h"
#include "framework/runtime.h"
#include "shell/speech.h"
#include "shell/update.h"
#include "shell/update_slot.h"
#include "shell/window_commands.h"
#include "signin/commands.h"
#include "signin/tasks.h"

namespace dorvo::shell {
namespace {

using frame::Invoke;

// NOLINTBEGIN(bugprone-macro-parentheses): `var` names the variable being
// declared and `type` is a template argument; neither can be parenthesized.
#define DORVO_ARG(var, type, key)                                     \
  auto var##_arg = call.arg<type>(key);                               \
  if (!var##_arg) return command_error(std::move(var##_arg.error())); \
  auto& var = *var##_arg
// NOLINTEND(bugprone-macro-parentheses)

CommandResult window_ctl(const Invoke& call) {
  DORVO_ARG(op, std::string, "op");
  DORVO_ARG(width, std::optional<double>, "width");
  DORVO_ARG(height, std::optional<double>, "height");
  return dorvo_window_ctl(call.window(), op, width, height);
}

CommandResult open_window(const Invoke& call) {
  DORVO_ARG(address, std::string, "url");
  DORVO_ARG(width, std::optional<double>, "width");
  DORVO_ARG(height, std::optional<double>, "height");
  DORVO_ARG(label, std::optional<std::string>, "label");
  DORVO_ARG(title, std::optional<std::string>, "title");
  return dorvo_open_window(call.app(), address, width, height, label, title);
}

CommandResult open_app_window(const Invoke& call) {
  DORVO_ARG(address, std::string, "url");
  return dorvo_open_app_window(address);
}

CommandResult app_ready(const Invoke& call) { return dorvo_app_ready(call.window()); }
CommandResult gate_open(const Invoke& call) { return dorvo_gate_open(call.window()); }
CommandResult signin_state(const Invoke& call) {
  return dorvo_signin_state(call.window(), call.state<SigninContextFactory>().get());
}

CommandResult speak(const Invoke& call) {
  DORVO_ARG(text, std::string, "text");
  DORVO_ARG(lang, std::optional<std::string>, "lang");
  DORVO_ARG(rate, std::optional<float>, "rate");
  return tts_speak(call.state<TtsAvailability>().get(), text, lang, rate);
}

CommandResult stop_speech(const Invoke& call) { return tts_stop(call.state<TtsAvailability>().get()); }
CommandResult speech_available(const Invoke& call) { return tts_available(call.state<TtsAvailability>().get()); }

// NOLINTBEGIN(bugprone-macro-parentheses): `var` names the variable being declared.
#define DORVO_UPDATE_SLOT(var)         \
  auto var = call.state<UpdateSlot>(); \
  if (!var) return command_error(std::string(NO_UPDATE_SLOT))
// NOLINTEND(bugprone-macro-parentheses)

CommandResult update_begin(const Invoke& call) {
  DORVO_UPDATE_SLOT(slot);
  DORVO_ARG(filename, std::string, "filename");
  DORVO_ARG(total, std::optional<std::uint64_t>, "total");
  return dorvo_update_begin(*slot, filename, total.value_or(0));
}

CommandResult update_chunk(const Invoke& call) {
  DORVO_UPDATE_SLOT(slot);
  // Read in place: a chunk is decoded straight from the page's message.
  DORVO_ARG(data, std::string_view, "data");
  return dorvo_update_chunk(call.app(), *slot, data);
}

CommandResult update_install(const Invoke& call) {
  DORVO_UPDATE_SLOT(slot);
  return dorvo_update_install(call.app(), *slot);
}

#undef DORVO_UPDATE_SLOT

#undef DORVO_ARG

// Window operations made from a worker are posted to the main loop and
// waited for, so these bodies are plain functions run inside a task.
template <SyncBody Body>
asio::awaitable<CommandResult> on_worker(Invoke call) {
  co_return Body(call);
}

const std::unordered_map<std::string_view, Command>& command_table() {
  static const std::unordered_map<std::string_view, Command> table = {
      {"dorvo_app_ready", {.sync = app_ready}},
      {"dorvo_gate_open", {.sync = gate_open}},
      {"dorvo_gate_show", {.sync = gate_open}},
      {"dorvo_window_ctl", {.async = on_worker<window_ctl>}},
      {"dorvo_open_window", {.async = on_worker<open_window>}},
      {"dorvo_open_app_window", {.sync = open_app_window}},
      {"tts_stop", {.sync = stop_speech}},
      {"tts_speak", {.sync = speak}},
      {"tts_available", {.sync = speech_available}},
      {"dorvo_update_begin", {.sync = update_begin}},
      {"dorvo_update_chunk", {.sync = update_chunk}},
      {"dorvo_update_install", {.sync = update_install}},
      {"dorvo_signin_state", {.sync = signin_state}},
      {"dorvo_signin_mint", {.async = dorvo_signin_mint}},
      {"dorvo_signin_share", {.launch = spawn_share_command}},
      {"dorvo_signin_forget", {.launch = spawn_forget_command}},
      {"dorvo_signin_forget_here", {.launch = spawn_forget_here_command}},
  };
  return table;
}

}  // namespace

bool invoke_dispatch(frame::Invoke& call) {
  const auto& table = command_table();
  auto found = table.find(std::string_view(call.name()));
  if (found == table.end()) return false;
  const Command& command = found->second;
  if (command.sync) {
    call.reply().answer(command.sync(call));
  } else if (command.launch) {
    command.launch(call);
  } else {
    frame::spawn(call, answer_when_done(call, command.async));
  }
  return true;
}

}  // namespace dorvo::shell
