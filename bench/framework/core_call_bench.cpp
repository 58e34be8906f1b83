// The core's own cost of one page call, without a display: the page
// message handed to BackendHost::on_page_message on the main thread, through
// the invoke-key check, the permission check and routing to the handler,
// until the reply sink has the answer as JSON text (as the GTK backend's
// sink makes it). See README.md.
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/app.h"
#include "framework/invoke.h"
#include "platform/urlpattern.h"

namespace {

using namespace dorvo;
using nlohmann::json;

// A backend that carries page messages and nothing else. The benchmarks run
// inside run(), on the main thread, as the toolkit's message handler does:
// a reply given there reaches the sink at once, with no task posted.
class MessageBackend final : public frame::Backend {
 public:
  explicit MessageBackend(std::function<void(MessageBackend&)> body) : body_(std::move(body)) {}

  // Main thread.
  void send(frame::WindowId window, std::string text, frame::ReplySink sink) {
    host_->on_page_message(window, std::move(text), std::move(sink));
  }
  void set_url(frame::WindowId window, std::string url) { urls_.at(window) = std::move(url); }
  const std::string& invoke_key() const { return invoke_key_; }

 protected:
  std::expected<int, std::string> run_impl(frame::BackendHost& host) override {
    main_thread_ = std::this_thread::get_id();
    host_ = &host;
    host.on_ready();
    body_(*this);
    std::lock_guard lock(mutex_);
    ended_ = true;
    return 0;
  }
  bool post_impl(frame::Task task) override {
    // Nothing on the measured path posts; tasks are kept only to keep the
    // contract (destroyed unrun when the loop ends).
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    tasks_.push_back(std::move(task));
    return true;
  }
  bool is_main_thread_impl() const override { return main_thread_ == std::this_thread::get_id(); }
  void quit_impl(int) override {}

  frame::Result create_window_impl(frame::WindowId window, const frame::NativeWindowSpec& spec) override {
    urls_[window] = spec.url;
    invoke_key_ = spec.invoke_key;
    return {};
  }
  frame::Result show_impl(frame::WindowId) override { return {}; }
  frame::Result hide_impl(frame::WindowId) override { return {}; }
  frame::Result close_impl(frame::WindowId) override { return {}; }
  frame::Result focus_impl(frame::WindowId) override { return {}; }
  frame::Result maximize_impl(frame::WindowId) override { return {}; }
  frame::Result unmaximize_impl(frame::WindowId) override { return {}; }
  frame::Result set_fullscreen_impl(frame::WindowId, frame::Toggle) override { return {}; }
  frame::Result set_decorations_impl(frame::WindowId, frame::Toggle) override { return {}; }
  frame::Result resize_impl(frame::WindowId, frame::LogicalSize) override { return {}; }
  frame::Result center_impl(frame::WindowId) override { return {}; }
  std::expected<frame::WindowState, std::string> state_impl(frame::WindowId) override { return frame::WindowState{}; }
  frame::Result navigate_impl(frame::WindowId window, std::string_view url) override {
    urls_.at(window) = std::string(url);
    return {};
  }
  frame::Result load_html_impl(frame::WindowId window, std::string_view, std::string_view address) override {
    urls_.at(window) = std::string(address);
    return {};
  }
  frame::Result clear_browsing_data_impl(frame::WindowId, frame::CompletionFn) override { return {}; }
  // A copy of the committed address, as the GTK backend gives it.
  std::expected<std::string, std::string> current_url_impl(frame::WindowId window) override { return urls_.at(window); }
  frame::Result eval_impl(frame::WindowId, std::string_view) override { return {}; }
  frame::Result with_native_web_view_impl(frame::WindowId, frame::NativeWebViewFn) override { return {}; }
  frame::Result set_builtin_error_page_impl(frame::WindowId, frame::Toggle) override { return {}; }

 private:
  std::function<void(MessageBackend&)> body_;
  std::thread::id main_thread_;
  frame::BackendHost* host_ = nullptr;
  std::map<frame::WindowId, std::string> urls_;
  std::string invoke_key_;
  std::mutex mutex_;
  bool ended_ = false;
  std::deque<frame::Task> tasks_;
};

// The shape of the shell's grant table: every command granted to the local
// origin and three remote patterns, for three label globs.
constexpr std::string_view REMOTE_PATTERNS[] = {"https://panel.example.com", "https://second.example.net",
                                                "https://*.example.org"};
constexpr std::string_view WINDOW_GLOBS[] = {"main", "dorvo-battle-*", "private-*"};
constexpr std::string_view PANEL_PAGE = "https://panel.example.com/app/cold-chain?standalone=1";
constexpr std::string_view OTHER_PAGE = "https://eu.example.org/app/cold-chain";
// Filler commands, so that the lookups walk a table of the shell's size.
constexpr int FILLER_COMMANDS = 120;

frame::GrantTable grant_table(const std::vector<std::string>& keys) {
  std::vector<urlpattern::LabelGlob> windows;
  for (auto glob : WINDOW_GLOBS) windows.push_back(*urlpattern::LabelGlob::compile(glob));
  std::vector<frame::CommandGrant> grants;
  grants.push_back({frame::PageOrigin{}, windows, {}, std::nullopt});
  for (auto text : REMOTE_PATTERNS)
    grants.push_back({frame::PageOrigin{
                          frame::PageOrigin::Kind::Remote, std::string(text),
                          std::make_shared<const urlpattern::UrlPattern>(*urlpattern::compile_origin_pattern(text))},
                      windows,
                      {},
                      std::nullopt});
  frame::GrantTable table;
  table.checks_app_commands = true;
  for (const auto& key : keys) table.allowed[key] = grants;
  for (int i = 0; i < FILLER_COMMANDS; ++i) table.allowed["plugin:filler|command_" + std::to_string(i)] = grants;
  return table;
}

MessageBackend* backend = nullptr;
frame::WindowId local_window = 0;   // "main" at dorvo://localhost/index.html
frame::WindowId remote_window = 0;  // "dorvo-battle-1" at PANEL_PAGE

// The text as the page API writes it: JSON.stringify({key, cmd, args}).
std::string page_message(std::string_view cmd, const json& args) {
  return R"({"key":)" + json(backend->invoke_key()).dump() + R"(,"cmd":)" + json(cmd).dump() + R"(,"args":)" +
         args.dump() + "}";
}

// One call, handled to the end; the answer's text is left in `answer`.
void call(frame::WindowId window, const std::string& text, std::string& answer) {
  bool answered = false;
  backend->send(window, text, [&](frame::PageReply reply) {
    answered = true;
    answer = reply ? reply->dump(-1, ' ', false, json::error_handler_t::replace) : "error: " + reply.error();
  });
  if (!answered) answer = "no answer";
}

void run_calls(benchmark::State& state, frame::WindowId window, const std::string& text, std::string_view expected,
               std::function<void()> between = {}) {
  std::string answer;
  for (auto _ : state) {
    if (between) between();
    call(window, text, answer);
    benchmark::DoNotOptimize(answer);
  }
  if (answer != expected) state.SkipWithError(("unexpected answer: " + answer).c_str());
  state.SetItemsProcessed(state.iterations());
}

// A trivial granted app command from the app's own page (the call-path
// benchmark's call).
void local_app_command(benchmark::State& state) {
  run_calls(state, local_window, page_message("bench_noop", {{"n", 1}}), "null");
}

// The same from a remote page: the grant is found by the page's origin.
void remote_app_command(benchmark::State& state) {
  run_calls(state, remote_window, page_message("bench_noop", {{"n", 1}}), "null");
}

// A built-in plugin command from the remote page.
void remote_plugin_command(benchmark::State& state) {
  run_calls(state, remote_window, page_message("plugin:app|version", json::object()), "\"1.2.3\"");
}

// A larger body, as a command with real arguments carries.
void remote_app_command_with_args(benchmark::State& state) {
  json args = {{"station", "cold-room-7"},
               {"readings", json::array({-18.5, -18.25, -18.0, -17.75, -18.5, -19.0, -18.75, -18.5})},
               {"flags", {{"door", false}, {"alarm", false}, {"defrost", true}}},
               {"note", "weekly check, seal replaced on the left door"}};
  run_calls(state, remote_window, page_message("bench_noop", args), "null");
}

// The same call written in another member order (a valid message, but not
// the page API's form).
void remote_app_command_other_form(benchmark::State& state) {
  std::string text = json{{"key", backend->invoke_key()}, {"cmd", "bench_noop"}, {"args", {{"n", 1}}}}.dump();
  run_calls(state, remote_window, text, "null");
}

// The page moves between two origins before every call, so that nothing
// known of the previous call's page can be reused.
void remote_app_command_navigating(benchmark::State& state) {
  const std::string pages[] = {std::string(PANEL_PAGE), std::string(OTHER_PAGE)};
  run_calls(state, remote_window, page_message("bench_noop", {{"n", 1}}), "null",
            [&, i = 0]() mutable { backend->set_url(remote_window, pages[i++ % 2]); });
  backend->set_url(remote_window, std::string(PANEL_PAGE));
}

// A call without the process's key: dropped after the key check.
void wrong_key(benchmark::State& state) {
  std::string text = page_message("bench_noop", {{"n", 1}});
  text.replace(text.find(backend->invoke_key()), backend->invoke_key().size(), std::string(32, '0'));
  run_calls(state, remote_window, text, "no answer");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  frame::AppContext context;
  context.config.version = "1.2.3";
  context.authority.grants = grant_table({"bench_noop", "plugin:app|version"});
  auto body = [](MessageBackend& b) {
    backend = &b;
    benchmark::RegisterBenchmark("local_app_command", local_app_command);
    benchmark::RegisterBenchmark("remote_app_command", remote_app_command);
    benchmark::RegisterBenchmark("remote_plugin_command", remote_plugin_command);
    benchmark::RegisterBenchmark("remote_app_command_with_args", remote_app_command_with_args);
    benchmark::RegisterBenchmark("remote_app_command_other_form", remote_app_command_other_form);
    benchmark::RegisterBenchmark("remote_app_command_navigating", remote_app_command_navigating);
    benchmark::RegisterBenchmark("wrong_key", wrong_key);
    benchmark::RunSpecifiedBenchmarks();
  };
  frame::App app =
      frame::AppBuilder(std::move(context))
          .setup([](frame::App& a) -> std::expected<void, std::string> {
            auto local = a.create_window({.label = "main", .address = frame::WindowAddress::app("index.html")});
            auto remote = a.create_window({.label = "dorvo-battle-1",
                                           .address = frame::WindowAddress::external(std::string(PANEL_PAGE))});
            if (!local || !remote) return std::unexpected(std::string("cannot create the windows"));
            local_window = local->id();
            remote_window = remote->id();
            return {};
          })
          .invoke_handler([](frame::Invoke& call) {
            if (call.name() != "bench_noop") return false;
            call.resolve(nullptr);
            return true;
          })
          .build(std::make_unique<MessageBackend>(body));
  app.run();
  benchmark::Shutdown();
  return 0;
}
