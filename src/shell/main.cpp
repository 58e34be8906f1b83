// The program's entry, in the order of start-up: the settings, the sign-in
// (settings, context factory, sign-out stamp) and the sign-in flags, the
// environment, the start address and the title, speech, the application
// with its runtime, then the event loop.
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "config/assets.h"
#include "config/panel_url.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "platform/fatal.h"
#include "platform/thread.h"
#include "shell/dispatch.h"
#include "shell/setup.h"
#include "shell/signin_flags.h"
#include "shell/speech.h"
#include "shell/start.h"
#include "signin/tasks.h"
#include "store/startup_handoff.h"

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr char CONTEXT_THREAD_NAME[] = "gen-app-context";  // at most 15 bytes
constexpr std::string_view RUN_FAILED_PREFIX = "error while running dorvo desktop shell: ";

// The context is built on a thread of its own with a large stack, and
// waited for at once: nothing else runs meanwhile.
dorvo::frame::AppContext build_context_on_own_thread() {
  std::optional<dorvo::frame::AppContext> context;
  auto ran = dorvo::platform::run_on_own_thread(CONTEXT_THREAD_STACK, CONTEXT_THREAD_NAME, [&context] {
    context.emplace(dorvo::config::build_app_context(dorvo::config::AssetTable{}));
  });
  int rc = ran ? 0 : ran.error();
  if (rc != 0) dorvo::platform::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  return std::move(*context);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvo;
  std::vector<std::string> args(argv, argv + argc);

  // What the lower layers are told of the build's settings.
  const signin::SigninSettings signin_settings = shell::signin_settings();
  const std::string trusted_certificate = shell::trusted_test_certificate();

  if (auto code = shell::run_signin_flags(args, signin_settings)) return *code;

  auto signin_contexts = std::make_shared<shell::SigninContextFactory>(shell::program_signin_contexts(signin_settings));
  auto seen_sign_out = std::make_shared<signin::LastSeenSignOut>();

  if (auto set = shell::set_webkit_switches(); !set) platform::fatal(set.error());

  std::string start = shell::choose_start_address(args, config::default_panel_url());
  std::string title = shell::app_title();

  auto speech = std::make_shared<shell::TtsAvailability>();

  frame::AppContext context = build_context_on_own_thread();

  std::expected<int, std::string> code;
  {
    // The window class is the application identifier, as the installed
    // desktop entry's StartupWMClass says.
    auto backend = frame::gtk::make_backend({.application_id = context.config.identifier,
                                             .trusted_certificate = trusted_certificate});
    frame::AppBuilder builder(std::move(context));
    builder.setup(shell::make_setup_hook(std::move(title), std::move(start))).invoke_handler(shell::invoke_dispatch);
    // The application and its runtime; the setup hook and the commands
    // reach the values below through it.
    frame::App app = std::move(builder).build(std::move(backend));
    app.manage(std::move(signin_contexts));
    app.manage(std::move(seen_sign_out));
    app.manage(std::move(speech));
    code = app.run();
  }  // the application ends here, on the main thread, and its runtime with it
  if (!code) platform::fatal(std::string(RUN_FAILED_PREFIX) + code.error());
  // Tasks still at work are abandoned (the runtime does not wait for them
  // here): the process ends without the exit clean-up, which would free
  // what they use (the TLS library's state).
  platform::end_process(*code);
}
