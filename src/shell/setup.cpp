#include "shell/setup.h"

#include <cstdint>
#include <thread>

#include "dorvo/settings.h"
#include "platform/fatal.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/url.h"
#include "shell/init_script.h"
#include "shell/offline_hook.h"
#include "shell/start.h"
#include "shell/update_slot.h"
#include "signin/tasks.h"
#include "signin/watcher.h"
#include "store/signin_folder.h"
#include "store/startup_handoff.h"

namespace dorvo::shell {
namespace {

constexpr std::string_view NO_SIGNIN_STATE = "the application manages no sign-in context factory or sign-out stamp";

// The last token of `text`, tokens being separated by Unicode white space.
// Invalid UTF-8 counts as U+FFFD, which is not white space.
std::string_view last_token(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < text.size();) {
    const platform::DecodedCodePoint c = platform::decode_utf8(text, i);
    const bool space = platform::is_white_space(c.value);
    if (!space) {
      if (!in_token) begin = i;
      end = i + c.length;
    }
    in_token = !space;
    i += c.length;
  }
  return text.substr(begin, end - begin);
}

// An unsigned 32-bit decimal number: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::string> publisher_candidates(const frame::Config& config) {
  std::vector<std::string> candidates;
  if (config.publisher) candidates.push_back(*config.publisher);
  std::string_view id = config.identifier;
  if (auto dot = id.find('.'); dot != std::string_view::npos) {
    std::string_view rest = id.substr(dot + 1);
    candidates.emplace_back(rest.substr(0, rest.find('.')));
  }
  return candidates;
}

std::string installer_language_key(std::string_view publisher, std::string_view product) {
  return "HKCU\\Software\\" + std::string(publisher) + "\\" + std::string(product);
}

std::optional<std::string> boot_language_from_reg_output(std::string_view output) {
  auto number = parse_u32(last_token(output));
  if (!number) return std::nullopt;
  switch (*number & 0x3ff) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return "";
  }
}

std::string read_installer_language(const frame::Config& config) {
  for (const std::string& publisher : publisher_candidates(config)) {
    const std::string args[] = {"query", installer_language_key(publisher, config.product_name), "/v",
                                std::string(INSTALLER_LANGUAGE_VALUE)};
    platform::ProcessSpawnOptions options;
    options.stdin_stream = platform::InputStream::Null;
    options.stdout_stream = platform::OutputStream::Capture;
    options.stderr_stream = platform::OutputStream::Capture;
    options.console = platform::ConsoleWindow::Suppressed;
    auto ran = platform::run_process("reg", args, options);
    if (!ran) continue;
    if (auto language = boot_language_from_reg_output(ran->stdout_bytes)) return *language;
  }
  return "";
}

std::string trusted_test_certificate() { return settings::TEST_BUILD ? settings::TEST_CERT_FILE : ""; }

signin::SigninSettings signin_settings() {
  signin::SigninSettings out;
  out.api_base = settings::SIGNIN_API_BASE;
  out.vault_service = settings::SIGNIN_VAULT_SERVICE;
  out.trusted_ca_file = trusted_test_certificate();
  return out;
}

frame::SetupHook make_setup_hook(std::string title, std::string start_address) {
  return [title = std::move(title), start = std::move(start_address)](frame::App& app) -> frame::Result {
    app.manage(std::make_shared<UpdateSlot>());

    auto contexts = app.state<SigninContextFactory>();
    auto seen = app.state<signin::LastSeenSignOut>();
    if (!contexts || !seen) return std::unexpected(std::string(NO_SIGNIN_STATE));
    std::string first = signin::resume_shared_session(start, *seen, [&contexts] {
      return make_command_context(*contexts, signin::shared_signin_dir());
    });

    frame::WindowOptions options;
    if (first.size() >= 4 && first.starts_with("http")) {
      auto parsed = url::parse(first);
      if (!parsed) platform::fatal("invalid start address: " + parsed.error().reason);
      options.address = frame::WindowAddress::external(parsed->href());
    } else {
      options.address = frame::WindowAddress::app("index.html");
    }

    std::string boot_lang = read_installer_language(app.config());

    options.label = std::string(MAIN_LABEL);
    options.title = title;
    options.inner_size = MAIN_INNER_SIZE;
    options.min_inner_size = MAIN_MIN_SIZE;
    options.maximized = true;
    options.visible = true;
    options.init_scripts.push_back(main_init_script(start, boot_lang));
    auto window = app.create_window(std::move(options));
    if (!window) return std::unexpected(window.error());

    if (start.size() >= 4 && start.starts_with("http")) install_offline_hook(*window, app_title(), start);

    if (signin::shared_signin_enabled()) {
      frame::Window focus_window = *window;
      (void)window->on_event([focus_window, start, seen](const frame::WindowEvent& event) {
        recheck_sign_out_on_focus(focus_window, start, *seen, event);
      });
      try {
        std::thread(watch_remote_sign_out, *window, start, seen).detach();
      } catch (const std::system_error& e) {
        platform::fatal(std::string("failed to spawn thread: ") + e.what());
      }
    }
    return {};
  };
}

}  // namespace dorvo::shell
