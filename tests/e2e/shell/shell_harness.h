// The real program, dorvo-cold-chain, under test: a display of its own
// (support/x_display.h, with a window manager when asked), the panel server on
// https://localhost (port 443), fake tools on its PATH, a fresh home and
// sign-in folder, and the program's output line by line.
//
//   auto shell = ShellHarness::start({.pages = {{"/app/cold-chain", {.body = panel_page()}}}});
//   ASSERT_TRUE(shell) << shell.error();
//   ASSERT_TRUE((*shell)->launch({.tools = {fake_reg("1065")}}));
//   auto load = (*shell)->wait_for_load("main");           // what the init script left
//   auto title = (*shell)->invoke("main", "plugin:window|title");
//
// Panel pages include the page driver (panel_page() does): it reports each
// load and runs the scripts the test sends with run_js()/invoke(). Each
// harness belongs to one test; the program is ended with the harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mock_signin_api.h"
#include "support/child_process.h"
#include "support/loopback_server.h"
#include "support/wait.h"
#include "support/x_display.h"

namespace dorvo::e2e::shell {

// The built-in panel address of a test build, and its path.
inline constexpr std::string_view BUILTIN_PANEL_URL = "https://localhost/app/cold-chain?standalone=1&sv=1.0.0.2";
inline constexpr std::string_view PANEL_PATH = "/app/cold-chain";
inline constexpr std::string_view TITLE_ENGLISH = "Cold Chain";
// Twelve characters, 23 bytes of UTF-8; the sixth is U+0647 with the
// combining U+0654, not the precomposed U+06C0.
inline constexpr std::string_view TITLE_PERSIAN = "\u0632\u0646\u062c\u06cc\u0631\u0647\u0654 \u0633\u0631\u0645\u0627";

// A test page that reports its loads and runs the test's scripts, named
// `page` for run_js() (the query key "drv" of its address overrides it).
// `body` goes before the driver: its scripts run first.
std::string panel_page(std::string_view page = "main", std::string_view body = {});

// A program on the tested program's PATH: a shell script that records its
// arguments (tool_calls()) and then runs `script` (sh; empty: exit 0).
struct FakeTool {
  std::string name;
  std::string script;
};
// `reg` answering a registry query with the value `output` (for the boot
// language, a decimal LANGID such as "1065" for "fa").
FakeTool fake_reg(std::string_view output);
// `which` that finds every program it is asked about (exit 0).
FakeTool fake_which();
// `spd-say` that says nothing and exits 0.
FakeTool fake_spd_say();

struct HarnessOptions {
  std::map<std::string, Page> pages;  // of the panel server, by path
  bool window_manager = false;        // openbox: maximize and full screen take effect
  // The mock sign-in API, reached through the panel server's /api/ paths as
  // https://localhost/api/... (the test build's SIGNIN_API_BASE).
  bool signin_api = false;
  // The files of static_dir() are served too, by their path below it (for
  // bodies that are not text, such as a downloadable installer).
  bool static_files = false;
};

struct LaunchOptions {
  std::vector<std::string> args;                         // after the program's path
  std::vector<std::pair<std::string, std::string>> env;  // on top of the harness's
  std::vector<std::string> unset_env;                    // names taken out of the program's environment
  std::string lang = "en_US.UTF-8";                      // LANG (LANGUAGE, LC_ALL, LC_MESSAGES empty)
  bool shared_signin = false;                            // false: DORVO_SHARED_SIGNIN=0
  int scale = 1;                                         // GDK_SCALE
  std::vector<FakeTool> tools;
  std::filesystem::path program;  // the program file to start; empty: built_program()
};

// The program file that the build made.
std::filesystem::path built_program();

// One line of the program's output.
struct OutputLine {
  enum class Stream { Out, Err } stream;
  std::string text;
};

// The program as a child process with both output streams read line by line.
class ShellProcess {
 public:
  static std::expected<std::unique_ptr<ShellProcess>, std::string> start(
      const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;
  ~ShellProcess();  // terminate()

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal) once it has ended, nullopt while it runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the program's process group (the program, the web view's helpers,
  // whatever it started): SIGTERM, SIGKILL after a grace. Waits for the end
  // of its output.
  void terminate();

  std::vector<OutputLine> lines() const;
  std::string text(OutputLine::Stream stream) const;  // lines joined, each ending in "\n"
  // Waits for a line of `stream` that contains `part`.
  bool wait_for_line(OutputLine::Stream stream, std::string_view part,
                     std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
  // How many lines of `stream` contain `part`.
  std::size_t count_lines(OutputLine::Stream stream, std::string_view part) const;

 private:
  ShellProcess() = default;
  std::optional<int> reap(bool block);
  void read_stream(int fd, OutputLine::Stream stream);

  pid_t pid_ = -1;
  std::optional<int> status_;
  bool group_ended_ = false;
  std::thread out_reader_, err_reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<OutputLine> lines_;
};

class ShellHarness {
 public:
  static std::expected<std::unique_ptr<ShellHarness>, std::string> start(HarnessOptions options);
  ShellHarness(const ShellHarness&) = delete;
  ShellHarness& operator=(const ShellHarness&) = delete;
  ~ShellHarness();

  // Starts the program (ending those started before). The pages' reports
  // of earlier runs stay; wait_for_load() and friends take an `after` index.
  std::expected<void, std::string> launch(LaunchOptions options);
  ShellProcess& program() { return *program_; }
  // Starts one more instance beside the running program: the same display,
  // server, home (WebKit data), sign-in folder and Secret Service, as a
  // second start of the program by its user. Its tools join those already
  // on PATH (a tool of the same name replaces the earlier one for both).
  // Pages tell the instances apart by their names: start each on an
  // address with its own "drv" key. Ended with the program.
  std::expected<ShellProcess*, std::string> launch_another(LaunchOptions options);
  // Ends the program and every other instance.
  void stop_program();

  LoopbackServer& server() { return *server_; }
  test_support::MockSigninApi& signin_api() { return *api_; }
  const std::filesystem::path& signin_dir() const { return signin_dir_; }
  // Served by the panel server when HarnessOptions::static_files is set.
  std::filesystem::path static_dir() const { return root_ / "static"; }
  // A folder of this harness open to its owner only (created on first use,
  // removed with the harness), e.g. for a program's TMPDIR.
  std::filesystem::path private_folder(std::string_view name) const;
  const std::string& display() const { return display_->name(); }

  // Reports of the panel pages, in arrival order.
  std::vector<nlohmann::json> reports() const;
  // The first load report of `page` whose index in reports() is at least
  // `after` and that `match` accepts.
  std::optional<nlohmann::json> wait_for_load(std::string_view page, std::size_t after = 0,
                                              const std::function<bool(const nlohmann::json&)>& match = nullptr,
                                              std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
  std::vector<nlohmann::json> loads(std::string_view page) const;

  // Runs `js` (the body of an async function of invoke, report and sleep)
  // in the current document of `page` and gives its value, or the text it
  // threw (a command's rejection text as it is).
  std::expected<nlohmann::json, std::string> run_js(std::string_view page, std::string_view js,
                                                    std::chrono::milliseconds timeout = DEFAULT_WAIT);
  // window.__DORVO__.invoke(cmd, args) in `page`. A rejection that is not a
  // plain string comes back prefixed with "not a string: ".
  std::expected<nlohmann::json, std::string> invoke(std::string_view page, std::string_view cmd,
                                                    const nlohmann::json& args = nlohmann::json::object(),
                                                    std::chrono::milliseconds timeout = DEFAULT_WAIT);

  // The Cookie header that a request of `page`'s document to its own
  // origin carries: HttpOnly cookies included, which document.cookie hides.
  std::expected<std::string, std::string> request_cookies(std::string_view page);

  // The recorded calls of a fake tool, each its argument list.
  std::vector<std::vector<std::string>> tool_calls(std::string_view tool) const;

  // A picture of the whole screen, for a person to look at.
  bool screenshot(const std::filesystem::path& file) const;
  // The colour (0xRRGGBB) of one pixel of the screen; nullopt when the
  // display cannot be read.
  std::optional<std::uint32_t> pixel(int x, int y) const;

 private:
  ShellHarness() = default;
  std::expected<void, std::string> start_display(bool window_manager);
  std::expected<void, std::string> start_server(HarnessOptions& options);
  std::expected<void, std::string> install_tools(const std::vector<FakeTool>& tools);
  std::expected<std::unique_ptr<ShellProcess>, std::string> start_instance(const LaunchOptions& options);

  std::filesystem::path root_;  // everything of this harness; removed at the end
  std::filesystem::path bin_, home_, queue_, calls_log_, signin_dir_;
  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<test_support::MockSigninApi> api_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<ShellProcess> program_;
  std::vector<std::unique_ptr<ShellProcess>> others_;  // launch_another()
  std::uint64_t next_seq_ = 1;
};

}  // namespace dorvo::e2e::shell
