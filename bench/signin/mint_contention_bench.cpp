// Several processes minting the shared record at once through mint_task,
// against the loopback mock of the sign-in API and the Secret Service,
// with one shared sign-in folder. See README.md.
//
// The program is its own contender: started with DORVO_BENCH_CHILD set, it
// warms up, says "ready", waits for its standard input to close (the start
// gate, opened for all contenders at once), mints once and prints its
// answer and the time it took as one JSON line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/context.h"
#include "framework/runtime.h"
#include "mock_signin_api.h"
#include "platform/vault.h"
#include "shell/setup.h"
#include "signin/tasks.h"
#include "store/record.h"
#include "store/signin_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace dorvo;
using nlohmann::json;

constexpr char CHILD_ENV[] = "DORVO_BENCH_CHILD";
constexpr char API_ENV[] = "DORVO_BENCH_API";
constexpr char SERVICE_ENV[] = "DORVO_BENCH_SERVICE";
constexpr char LOCK_LOG_ENV[] = "DORVO_BENCH_LOCK_LOG";
constexpr char READY[] = "ready";
constexpr char USER_ID[] = "bench-user";
constexpr char REFRESH[] = "bench-refresh-token-0123456789";
constexpr char TICKET[] = "bench-ticket-0123456789";
// How long a store stays inside its check, so that a second holder, if
// the lock ever let one in, would be caught inside the window.
constexpr auto STORE_HOLD = std::chrono::milliseconds(2);

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);  // one clock for every process of the machine
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void append_line(const fs::path& file, const std::string& line) {
  // One write per line on an O_APPEND file: lines of several processes
  // never interleave.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The Secret Service with a witness around every store (the one vault call
// made under the device lock): "enter PID" and "leave PID" lines in a log
// shared by all contenders, and a check that "device.lock" names this
// process while it stores.
class WitnessVault final : public platform::Vault {
 public:
  WitnessVault(fs::path folder, fs::path log) : folder_(std::move(folder)), log_(std::move(log)) {}

 protected:
  std::expected<std::optional<std::string>, platform::VaultError> read_impl(const std::string& service,
                                                                            const std::string& user) override {
    return inner_.read(service, user);
  }
  std::expected<void, platform::VaultError> write_impl(const std::string& service, const std::string& user,
                                                       const std::string& label, const std::string& secret) override {
    const std::string pid = std::to_string(::getpid());
    append_line(log_, "enter " + pid + " " + std::to_string(monotonic_ns()));
    const std::string holder = read_text(folder_ / signin::LOCK_FILE_NAME);
    if (holder != pid) append_line(log_, "foreign " + pid + " " + holder);
    std::this_thread::sleep_for(STORE_HOLD);
    auto written = inner_.write(service, user, label, secret);
    append_line(log_, "leave " + pid + " " + std::to_string(monotonic_ns()));
    return written;
  }
  std::expected<bool, platform::VaultError> remove_impl(const std::string& service, const std::string& user) override {
    return inner_.remove(service, user);
  }

 private:
  fs::path folder_;
  fs::path log_;
  platform::SecretServiceVault inner_{signin::VAULT_SCHEMA_NAME};
};

// ---- contender ----

int run_child() {
  const char* api = std::getenv(API_ENV);
  const char* service = std::getenv(SERVICE_ENV);
  const char* lock_log = std::getenv(LOCK_LOG_ENV);
  if (!api || !service || !lock_log) return 2;
  const fs::path folder = signin::shared_signin_dir();
  auto vault = std::make_shared<WitnessVault>(folder, lock_log);
  const signin::SigninSettings settings = shell::signin_settings();
  const shell::SigninContextFactory contexts{[&](fs::path f) {
    signin::SigninContext ctx = signin::make_signin_context(settings, std::move(f));
    ctx.service = service;
    ctx.api_base = api;
    ctx.vault = vault;
    return ctx;
  }};
  // Both pools up before the gate opens.
  auto* runtime = new frame::Runtime();  // never destroyed: see the end

  std::printf("%s\n", READY);
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {}

  const auto started = std::chrono::steady_clock::now();
  std::promise<shell::TaskOutcome> done;
  auto answer = done.get_future();
  const std::string access = "bench-access-" + std::to_string(::getpid());
  runtime->spawn([](frame::Runtime& rt, const shell::SigninContextFactory& contexts, fs::path f, std::string token,
                    std::promise<shell::TaskOutcome>& p) -> asio::awaitable<void> {
    // Named: g++ 12 destroys a temporary made inside a co_await expression twice.
    shell::BlockingTask task = [&contexts, f = std::move(f), token = std::move(token)]() mutable {
      return shell::mint_task(contexts, std::move(f), std::move(token));
    };
    asio::awaitable<shell::TaskOutcome> waiting = shell::await_task(std::move(task), rt);
    p.set_value(co_await std::move(waiting));
  }(*runtime, contexts, folder, access, done));
  const shell::TaskOutcome outcome = answer.get();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s\n",
              json{{"answer", outcome ? (*outcome ? "true" : "false") : outcome.error()}, {"ms", ms}}.dump().c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the runtime is never destroyed; do not wait for its threads
}

// ---- parent ----

struct Options {
  int processes = 10;
  int rounds = 5;
  int server_delay_ms = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    int value = 0;
    const std::string_view text = argv[i + 1];
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() || value < 0)
      return std::nullopt;
    if (name == "--processes") o.processes = value;
    else if (name == "--rounds") o.rounds = value;
    else if (name == "--server-delay-ms") o.server_delay_ms = value;
    else return std::nullopt;
  }
  if (argc % 2 == 0 || o.processes < 1 || o.rounds < 1) return std::nullopt;
  return o;
}

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // its standard output
};

Child spawn_child(const std::vector<std::string>& extra_env, int gate_fd, const fs::path& stderr_file) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, gate_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {};
  }
  return {pid, ::fdopen(out[0], "r")};
}

std::string read_line(FILE* in) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) line.push_back(static_cast<char>(c));
  return line;
}

// What the witness log says: never a second holder, and every store made
// by the process that "device.lock" names.
struct LockCheck {
  int stores = 0;
  int overlaps = 0;
  int foreign = 0;
};

LockCheck check_lock_log(const std::string& text) {
  LockCheck check;
  std::istringstream in(text);
  std::string kind, pid, rest;
  std::optional<std::string> holder;
  while (in >> kind >> pid) {
    std::getline(in, rest);
    if (kind == "enter") {
      if (holder) ++check.overlaps;
      holder = pid;
      ++check.stores;
    } else if (kind == "leave") {
      if (holder != pid) ++check.overlaps;
      holder.reset();
    } else if (kind == "foreign") {
      ++check.foreign;
    }
  }
  return check;
}

// The ticket and redeem requests that the mock received, in arrival order,
// must alternate: a second process never asks for a ticket while another
// one is between its ticket and its redeem.
int count_interleaved_exchanges(const test_support::MockRecord& record) {
  int interleaved = 0;
  bool expect_ticket = true;
  for (const auto& r : record.requests) {
    const bool ticket = r.path == signin::TICKET_PATH;
    if (ticket != expect_ticket) ++interleaved;
    expect_ticket = !ticket;
  }
  return interleaved;
}

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

int run_parent(const Options& o) {
  auto api = test_support::MockSigninApi::start();
  const auto delay = std::chrono::milliseconds(o.server_delay_ms);

  char pattern[] = "/tmp/dorvo-bench-signin.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path folder = root / "signin";
  const fs::path lock_log = root / "lock.log";
  const fs::path child_stderr = root / "stderr.log";
  const std::string service = "dorvo-bench-signin-" + std::to_string(::getpid());
  const std::vector<std::string> env = {
      std::string(CHILD_ENV) + "=1",
      std::string(signin::SIGNIN_DIR_ENV) + "=" + folder.string(),
      std::string(API_ENV) + "=" + api->base_url(),
      std::string(SERVICE_ENV) + "=" + service,
      std::string(LOCK_LOG_ENV) + "=" + lock_log.string(),
      "DORVO_SHARED_SIGNIN=1",
  };

  std::vector<double> times;
  std::map<std::string, int> answers;
  int interleaved = 0;
  for (int round = 0; round < o.rounds; ++round) {
    api->reset();
    api->reply(signin::TICKET_PATH, {.status = 200, .body = json{{"ticket", TICKET}}.dump(), .head_delay = delay});
    api->reply(signin::REDEEM_PATH,
               {.status = 200,
                .body = json{{"user", {{"id", USER_ID}}}, {"token", "bench-access"}, {"refreshToken", REFRESH}}.dump(),
                .head_delay = delay});
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return 1;
    std::vector<Child> children;
    for (int i = 0; i < o.processes; ++i) {
      Child c = spawn_child(env, gate[0], child_stderr);
      if (c.pid < 0) {
        std::fprintf(stderr, "could not start a contender\n");
        return 1;
      }
      children.push_back(c);
    }
    ::close(gate[0]);
    for (auto& c : children) {
      if (read_line(c.out) != READY) {
        std::fprintf(stderr, "a contender did not get ready\n");
        return 1;
      }
    }
    ::close(gate[1]);  // opens the gate for all of them at once
    for (auto& c : children) {
      const std::string line = read_line(c.out);
      std::fclose(c.out);
      int status = 0;
      ::waitpid(c.pid, &status, 0);
      const json result = json::parse(line, nullptr, false);
      if (result.is_discarded() || !result.contains("answer")) {
        ++answers["(no answer)"];
        continue;
      }
      ++answers[result["answer"].get<std::string>()];
      times.push_back(result["ms"].get<double>());
    }
    interleaved += count_interleaved_exchanges(api->record());
  }

  const LockCheck lock = check_lock_log(read_text(lock_log));
  // The contenders' log lines: one per mint, never a token or a ticket.
  const std::string logged = read_text(child_stderr);
  bool secret_logged = false;
  for (std::string_view secret :
       {std::string_view(REFRESH), std::string_view(TICKET), std::string_view("bench-access")})
    secret_logged = secret_logged || logged.find(secret) != std::string::npos;
  platform::SecretServiceVault keyring(signin::VAULT_SCHEMA_NAME);
  const std::string user = signin::vault_names(shell::signin_settings()).user;
  const auto stored = keyring.read(service, user);
  const bool record_ok = stored && *stored && signin::parse_shared_record(**stored).has_value();
  (void)keyring.remove(service, user);
  std::error_code ec;
  fs::remove_all(root, ec);

  const int total = o.processes * o.rounds;
  int other = 0;
  for (const auto& [answer, n] : answers)
    if (answer != "true" && answer != "busy") other += n;
  std::printf("mint contention: %d processes at once, %d rounds, server delay %d ms per exchange\n", o.processes,
              o.rounds, o.server_delay_ms);
  std::printf("answers:");
  for (const auto& [answer, n] : answers) std::printf(" %s %d", answer.c_str(), n);
  std::printf(" (of %d)\n", total);
  if (!times.empty()) {
    std::printf("time to answer: median %.1f ms, p90 %.1f ms, worst %.1f ms\n", percentile(times, 0.5),
                percentile(times, 0.9), percentile(times, 1.0));
  }
  std::printf(
      "lock: %d stores witnessed, %d with two holders, %d by a process the lock file did not name; " "%d interleaved ticket/redeem exchanges\n",
      lock.stores, lock.overlaps, lock.foreign, interleaved);
  std::printf("shared record after the run: %s; a token or ticket in the log: %s\n",
              record_ok ? "valid" : "MISSING OR INVALID", secret_logged ? "YES" : "no");
  const bool ok = !secret_logged && other == 0 && lock.overlaps == 0 && lock.foreign == 0 && interleaved == 0 &&
                  lock.stores == answers["true"] && (answers["true"] == 0 || record_ok);
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(CHILD_ENV) != nullptr) return run_child();
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--processes N] [--rounds R] [--server-delay-ms D]\n", argv[0]);
    return 2;
  }
  return run_parent(*options);
}
