/*
 * Runs the real program as a child process for a test and lets the test drive its pages and read
 * back what happened. ShellHarness::start() builds a temporary folder, the display and then the
 * panel server; launch() writes the fake tools and starts the program against all three. From
 * there the test and the pages talk through files: run_js() drops a script into the queue folder,
 * and its answer comes back as a report among the server's records. Fake tools append their calls
 * to one log that tool_calls() parses. Each ShellProcess has two reader threads that fill a line
 * list under a mutex, and terminate() must end the process group before it can join them.
 */
#include "shell_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dorvo/settings.h"

namespace dorvo::e2e::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr auto DISPLAY_WAIT = 10s;
// How long terminate() waits after SIGTERM before it sends SIGKILL to the group.
constexpr auto TERMINATE_GRACE = 3s;
constexpr auto PORT_WAIT = 60s;
// Separates a fake tool's arguments in its log (no test passes it).
constexpr char ARG_SEPARATOR = '\037';

// Makes one sh word of any text. Inside single quotes only the quote itself is special, so each
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
// text gives '', which is still an argument.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A JSON string is also a JavaScript string literal, so dump() does the quoting and escaping. It
// throws when `text` is not valid UTF-8.
std::string js_string(std::string_view text) { return json(std::string(text)).dump(); }

bool write_file(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// The is_object() test must come first, because value() throws on any other JSON type. A missing
// key reads as "" and so does not match.
bool is_report_of(const json& r, std::string_view event, std::string_view page) {
  return r.is_object() && r.value("event", "") == event && r.value("page", "") == page;
}

}  // namespace

// Both texts go into the HTML as they are, without escaping: `page` must be fit for a
// double-quoted attribute, while `body` may hold markup and scripts.
std::string panel_page(std::string_view page, std::string_view body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head><body>" + std::string(body) +
         "<script src=\"/__shell/driver.js\" data-page=\"" + std::string(page) + "\"></script></body></html>";
}

std::filesystem::path built_program() { return DORVO_COLD_CHAIN_EXE; }

// The value is passed to printf as the argument of %s, not as part of the format, so a percent
// sign or backslash in it is printed unchanged.
FakeTool fake_reg(std::string_view output) {
  // The layout of the Windows tool's answer; only its last token counts.
  return {
      "reg",
      "printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\\\dorvo\\\\Dorvo-cold-chain\\r\\n" "    Installer Language    REG_SZ    %s\\r\\n\\r\\n' " +
          shell_quote(output)};
}

FakeTool fake_which() { return {"which", "exit 0"}; }
FakeTool fake_spd_say() { return {"spd-say", "exit 0"}; }

// ---- ShellProcess -----------------------------------------------------------

std::expected<std::unique_ptr<ShellProcess>, std::string> ShellProcess::start(
    const std::vector<std::string>& argv_texts, const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Close-on-exec keeps these descriptors out of other children this process starts. A child
  // holding a copy of a write end would keep the reader threads from ever seeing the end of the
  // output.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry the close-on-exec flag, so the program keeps its stdout
  // and stderr while the original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  auto env = merged_environment(overrides);
  auto envp = pointers(env);
  std::vector<std::string> argv_copy = argv_texts;
  auto argv = pointers(argv_copy);
  // A process group of its own: ending it ends what the program started
  // too (the web view's helpers, a new instance, a speech tool).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid. That is why -pid_ names the whole
  // group in every kill() here.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::unique_ptr<ShellProcess> process(new ShellProcess());
  int rc = posix_spawn(&process->pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write ends, or read() would never return 0 and the joins in
  // terminate() would hang.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns the error number instead of setting errno. No reader thread exists yet, so
  // the read ends are closed here; after a good start read_stream() owns and closes them.
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return std::unexpected(argv_texts[0] + ": " + std::strerror(rc));
  }
  kill_at_exit(-process->pid_);
  ShellProcess* self = process.get();
  // The threads keep a bare pointer to the object. It stays valid because the object lives on the
  // heap, cannot be copied, and its destructor joins both threads through terminate().
  process->out_reader_ = std::thread([self, fd = out_pipe[0]] { self->read_stream(fd, OutputLine::Stream::Out); });
  process->err_reader_ = std::thread([self, fd = err_pipe[0]] { self->read_stream(fd, OutputLine::Stream::Err); });
  return process;
}

// Runs on its own thread until the pipe ends. Chunks need not stop at line ends, so the unfinished
// rest stays in `buffer`: the chunks "ab\ncd" and "e\n" give the lines "ab" and "cde".
void ShellProcess::read_stream(int fd, OutputLine::Stream stream) {
  std::string buffer;
  char chunk[4096];
  auto add = [&](std::string line) {
    // Shown in the test's log as well, for whoever reads a failure.
    std::fprintf(stderr, "[shell %s] %s\n", stream == OutputLine::Stream::Out ? "out" : "err", line.c_str());
    std::lock_guard lock(mutex_);
    lines_.push_back({stream, std::move(line)});
    changed_.notify_all();
  };
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that every write end is closed, the program's and those its children inherited; an
    // error other than EINTR ends the loop as well.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      add(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
  }
  // Output that ends without a line break still counts as a last line.
  if (!buffer.empty()) add(buffer);
  close(fd);
}

// Collects the exit status once and keeps it, since a child can be waited for only one time. The
// pid_ test matters because waitpid(-1) would take any child of the test process. Death by a
// signal is told apart by adding 128: SIGTERM (15) gives 143.
std::optional<int> ShellProcess::reap(bool block) {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  if (r == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

// Polls with reap(false) and returns whatever status is known at the end. status_ is not under
// mutex_, so wait() and terminate() belong to a single thread; the readers do not touch it.
std::optional<int> ShellProcess::wait(std::chrono::milliseconds timeout) {
  wait_until([&] { return reap(false).has_value(); }, timeout);
  return status_;
}

// May be called repeatedly: stop_program() calls it and the destructor does so again. group_ended_
// stops the second call from signalling a group id that the system may have given to someone else.
// A program that has already ended by itself skips the SIGTERM and the grace.
void ShellProcess::terminate() {
  if (pid_ <= 0 || group_ended_) return;
  if (!reap(false)) {
    kill(-pid_, SIGTERM);
    if (!wait(TERMINATE_GRACE)) {
      kill(-pid_, SIGKILL);
      reap(true);
    }
  }
  // Whatever of its group outlived it (they may hold the pipes).
  kill(-pid_, SIGKILL);
  forget_at_exit(-pid_);
  group_ended_ = true;
  // Joined only after the group was killed, because a surviving helper that holds a pipe would
  // keep its reader waiting.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

ShellProcess::~ShellProcess() { terminate(); }

// Returns a copy taken under the lock, so callers can walk it while the readers go on adding
// lines.
std::vector<OutputLine> ShellProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ShellProcess::text(OutputLine::Stream stream) const {
  std::string out;
  for (const auto& line : lines())
    if (line.stream == stream) out += line.text + "\n";
  return out;
}

// Looks through all lines since the start, so one printed before the call matches at once. The end
// of the program does not cut the wait short: without a match it lasts the full timeout.
bool ShellProcess::wait_for_line(OutputLine::Stream stream, std::string_view part,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_)
      if (line.stream == stream && line.text.find(part) != std::string::npos) return true;
    return false;
  });
}

// Counts lines, not occurrences: a line that contains `part` twice adds one.
std::size_t ShellProcess::count_lines(OutputLine::Stream stream, std::string_view part) const {
  std::size_t n = 0;
  for (const auto& line : lines())
    if (line.stream == stream && line.text.find(part) != std::string::npos) ++n;
  return n;
}

// ---- ShellHarness -------------------------------------------------------------

std::expected<std::unique_ptr<ShellHarness>, std::string> ShellHarness::start(HarnessOptions options) {
  // Held by the owner from the beginning, so an early return runs the destructor and removes
  // whatever had been set up by then.
  std::unique_ptr<ShellHarness> h(new ShellHarness());
  // mkdtemp writes the chosen name over the X's, so this has to be a modifiable array.
  char dir_template[] = "/tmp/dorvo-e2e-shell.XXXXXX";
  if (!mkdtemp(dir_template)) return std::unexpected(std::string("cannot make a temporary folder"));
  h->root_ = dir_template;
  h->bin_ = h->root_ / "bin";
  h->home_ = h->root_ / "home";
  h->queue_ = h->root_ / "queue";
  h->signin_dir_ = h->root_ / "signin";
  h->calls_log_ = h->root_ / "tool-calls.log";
  for (const fs::path& dir : {h->bin_, h->home_, h->queue_}) fs::create_directories(dir);
  fs::create_directory(h->signin_dir_);
  fs::permissions(h->signin_dir_, fs::perms::owner_all, fs::perm_options::replace);

  if (auto shown = h->start_display(options.window_manager); !shown) return std::unexpected(shown.error());
  if (auto served = h->start_server(options); !served) return std::unexpected(served.error());
  return h;
}

std::expected<void, std::string> ShellHarness::start_display(bool window_manager) {
  auto display = XvfbDisplay::start();
  if (!display) return std::unexpected(display.error());
  display_ = std::move(*display);
  if (!window_manager) return {};
  // Openbox honours the maximized and full-screen states a window asks for
  // when it maps as well as later, as desktop window managers do.
  auto wm = ChildProcess::start({.argv = {"openbox", "--sm-disable"}, .env = {{"DISPLAY", display_->name()}}});
  if (!wm) return std::unexpected("openbox: " + wm.error());
  wm_ = std::move(*wm);
  if (!wait_until([&] { return display_->window_manager_ready(); }, DISPLAY_WAIT))
    return std::unexpected(std::string("the window manager did not take the display (is openbox installed?)"));
  return {};
}

std::expected<void, std::string> ShellHarness::start_server(HarnessOptions& options) {
  json config = {{"queue", queue_.string()}, {"driver", DORVO_SHELL_DRIVER_JS}, {"ca", settings::TEST_CERT_FILE}};
  LoopbackServerOptions server_options{
      .pages = options.pages, .script = root_ / "server.js", .port = HTTPS_DEFAULT_PORT};
  if (options.static_files) {
    fs::create_directories(static_dir());
    server_options.static_dir = static_dir();
  }
  // The API has to run before the module is written, because its address goes into the config
  // there.
  if (options.signin_api) {
    api_ = test_support::MockSigninApi::start();
    config["apiProxy"] = api_->base_url();
  }
  // The server loads a one-line module of the form module.exports = require("<script>")({...}); it
  // passes this harness's settings to the common server script.
  const fs::path& module = server_options.script;
  if (!write_file(module,
                  "module.exports = require(" + js_string(DORVO_SHELL_SERVER_JS) + ")(" + config.dump() + ");\n"))
    return std::unexpected(std::string("cannot write the server module"));
  // Another run on this machine (the suites of other folders) may hold the
  // port for a while: wait for it rather than fail.
  const auto deadline = std::chrono::steady_clock::now() + PORT_WAIT;
  for (;;) {
    auto server = LoopbackServer::start(server_options);
    if (server) {
      server_ = std::move(*server);
      return {};
    }
    // Only a port in use is worth another try; any other error is returned at once. The deadline
    // is checked after an attempt, so at least one is made.
    if (server.error().find("EADDRINUSE") == std::string::npos || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(server.error() + " (port 443 needs root and no other server on it)");
    std::this_thread::sleep_for(500ms);
  }
}

// Users go before what they use: the program before the server and display, the server before the
// API it forwards to, the window manager before its display. The folder goes last, since the
// processes write into it. Members that were never set up are null and reset() does nothing.
ShellHarness::~ShellHarness() {
  stop_program();
  server_.reset();
  api_.reset();
  wm_.reset();
  display_.reset();
  std::error_code ignored;
  if (!root_.empty()) fs::remove_all(root_, ignored);
}

// Only the tools are renewed. The home, the sign-in folder, the queue and the call log carry over,
// so tool_calls() also lists calls from earlier launches. After a failure there is no program, and
// program() must not be used.
std::expected<void, std::string> ShellHarness::launch(LaunchOptions options) {
  stop_program();
  // Only this run's tools: a tool of an earlier run must not linger.
  std::error_code ignored;
  fs::remove_all(bin_, ignored);
  fs::create_directories(bin_);
  if (auto installed = install_tools(options.tools); !installed) return installed;
  auto started = start_instance(options);
  if (!started) return std::unexpected(started.error());
  program_ = std::move(*started);
  return {};
}

// The pointer stays owned by others_ and is valid until stop_program() or the next launch().
// Further instances do not disturb it, as the vector moves its unique_ptrs and not the processes.
std::expected<ShellProcess*, std::string> ShellHarness::launch_another(LaunchOptions options) {
  if (auto installed = install_tools(options.tools); !installed) return std::unexpected(installed.error());
  auto started = start_instance(options);
  if (!started) return std::unexpected(started.error());
  others_.push_back(std::move(*started));
  return others_.back().get();
}

// Each script first appends its name and arguments to the log, then runs its own part. A call of
// reg with the arguments query and X is logged as reg\037query\037X and a line break, the form
// tool_calls() splits.
std::expected<void, std::string> ShellHarness::install_tools(const std::vector<FakeTool>& tools) {
  for (const FakeTool& tool : tools) {
    const fs::path file = bin_ / tool.name;
    std::string script = "#!/bin/sh\n{ printf '%s' " + shell_quote(tool.name) +
                         "; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; printf '\\n'; } >> " +
                         shell_quote(calls_log_.string()) + "\n" + (tool.script.empty() ? "exit 0" : tool.script) +
                         "\n";
    if (!write_file(file, script)) return std::unexpected("cannot write the fake " + tool.name);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  return {};
}

std::expected<std::unique_ptr<ShellProcess>, std::string> ShellHarness::start_instance(const LaunchOptions& options) {
  // The harness's bin folder goes in front of this, so a fake hides the real tool of that name
  // while all others are still found.
  const char* path = std::getenv("PATH");
  std::vector<std::pair<std::string, std::string>> env{
      {"DISPLAY", display_->name()},
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"LANG", options.lang},
      {"LANGUAGE", ""},  // it would go before LANG
      {"LC_ALL", ""},
      {"LC_MESSAGES", ""},
      {"DORVO_SIGNIN_DIR", signin_dir_.string()},
      {"GDK_SCALE", std::to_string(options.scale)},
      {"NO_AT_BRIDGE", "1"},
  };
  if (!options.shared_signin) env.emplace_back("DORVO_SHARED_SIGNIN", "0");
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<std::string> argv;
  // With LANG to be unset, the command is /usr/bin/env -u LANG <program> <args>. A program file
  // that cannot be found then shows as env's exit code 127, not as a failed start.
  if (!options.unset_env.empty()) {
    // env(1) takes them out and then becomes the program (same process).
    argv.emplace_back("/usr/bin/env");
    for (const std::string& name : options.unset_env) argv.insert(argv.end(), {"-u", name});
  }
  argv.push_back((options.program.empty() ? built_program() : options.program).string());
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return ShellProcess::start(argv, env);
}

void ShellHarness::stop_program() {
  for (auto& other : others_) other->terminate();
  others_.clear();
  if (program_) program_->terminate();
  program_.reset();
}

fs::path ShellHarness::private_folder(std::string_view name) const {
  const fs::path folder = root_ / std::string(name);
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
  return folder;
}

// The page asks the server which Cookie header arrived with the request, as scripts cannot read
// HttpOnly cookies. no-store keeps an earlier answer from being reused.
std::expected<std::string, std::string> ShellHarness::request_cookies(std::string_view page) {
  auto answer = run_js(
      page,
      "var r = await fetch('/__shell/cookies', {cache: 'no-store', credentials: 'same-origin'});" "return (await r.json()).cookie;");
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_string()) return std::unexpected("not a text: " + answer->dump());
  return answer->get<std::string>();
}

std::vector<json> ShellHarness::reports() const {
  std::vector<json> out;
  for (const ServerRecord& r : server_->records())
    if (r.event == "report") out.push_back(r.body);
  return out;
}

// `after` counts the reports of all pages and kinds, not only loads. With after = 1 the first
// report is passed over whatever it is, and the second is the first to be tested. Taking
// reports().size() before an action limits the search to what follows it.
std::optional<json> ShellHarness::wait_for_load(std::string_view page, std::size_t after,
                                                const std::function<bool(const json&)>& match,
                                                std::chrono::milliseconds timeout) const {
  std::optional<json> found;
  server_->wait_until(
      [&](const std::vector<ServerRecord>& records) {
        std::size_t index = 0;
        for (const ServerRecord& r : records) {
          if (r.event != "report") continue;
          if (index++ < after) continue;
          if (is_report_of(r.body, "load", page) && (!match || match(r.body))) {
            found = r.body;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// Positions in this list differ from those that `after` counts, since other reports are left out.
std::vector<json> ShellHarness::loads(std::string_view page) const {
  std::vector<json> out;
  for (const json& r : reports())
    if (is_report_of(r, "load", page)) out.push_back(r);
  return out;
}

std::expected<json, std::string> ShellHarness::run_js(std::string_view page, std::string_view js,
                                                      std::chrono::milliseconds timeout) {
  // Not reset by launch(), so a late answer to an earlier script cannot pass for the answer to
  // this one.
  const std::uint64_t seq = next_seq_++;
  const fs::path folder = queue_ / std::string(page);
  fs::create_directories(folder);
  const fs::path part = folder / (std::to_string(seq) + ".part");
  if (!write_file(part, json{{"seq", seq}, {"js", std::string(js)}}.dump()))
    return std::unexpected(std::string("cannot queue the script"));
  // A rename within one folder is atomic: the .json name appears only when the content is
  // complete.
  fs::rename(part, folder / (std::to_string(seq) + ".json"));
  auto result = server_->wait_for_report(
      [&](const json& r) { return is_report_of(r, "result", page) && r.value("seq", std::uint64_t{0}) == seq; },
      timeout);
  if (!result) {
    std::error_code ignored;
    fs::remove(folder / (std::to_string(seq) + ".json"), ignored);  // never taken: no stray run later
    return std::unexpected("the page \"" + std::string(page) + "\" did not answer in time");
  }
  if (result->contains("err")) {
    const json& err = (*result)["err"];
    std::string text = err.is_string() ? err.get<std::string>() : err.dump();
    if (result->value("errType", "") != "string") text = "not a string: " + text;
    return std::unexpected(text);
  }
  // An answer without "ok" is a success whose value is JSON null.
  return result->value("ok", json());
}

std::expected<json, std::string> ShellHarness::invoke(std::string_view page, std::string_view cmd, const json& args,
                                                      std::chrono::milliseconds timeout) {
  // The arguments are written as a JavaScript literal: the command plugin:window|title with no
  // arguments runs return await invoke("plugin:window|title", {});
  return run_js(page, "return await invoke(" + js_string(cmd) + ", " + args.dump() + ");", timeout);
}

std::vector<std::vector<std::string>> ShellHarness::tool_calls(std::string_view tool) const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(calls_log_);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ARG_SEPARATOR);) fields.push_back(field);
    // getline gives no field after a final separator, so a last argument that is empty is added by
    // hand: reg\037a\037 stands for the arguments "a" and "".
    if (line.ends_with(ARG_SEPARATOR)) fields.emplace_back();
    if (fields.empty() || fields.front() != tool) continue;
    fields.erase(fields.begin());
    out.push_back(std::move(fields));
  }
  return out;
}

// Uses ImageMagick's import; false when it cannot be started, fails or takes longer than ten
// seconds.
bool ShellHarness::screenshot(const fs::path& file) const {
  auto shot = ChildProcess::start({.argv = {"import", "-display", display_->name(), "-window", "root", file.string()}});
  if (!shot) return false;
  auto code = (*shot)->wait(10s);
  return code && *code == 0;
}

std::optional<std::uint32_t> ShellHarness::pixel(int x, int y) const { return display_->pixel(x, y); }

}  // namespace dorvo::e2e::shell
