/*
 * Runs a sign-in server script as a Node.js child process and controls it over two pipes, with one
 * JSON object per line in each direction. start() spawns the child and returns only after its
 * "listening" line has given the port. From then on reply(), record() and reset() each send a
 * command through exchange(), which reads one line back as its answer. Failures along these paths
 * surface as exceptions, mostly std::runtime_error from broken(). The destructor ends the child by
 * closing its standard input, and kills it if it lingers.
 */
#include "mock_signin_api.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "dorvo/settings.h"

extern char** environ;

namespace dorvo::test_support {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Generous: Node.js starts slower under the sanitizers and a loaded machine.
constexpr milliseconds START_LIMIT{20'000};
// Bounds the wait for an answer line only; writing the command before it has no time limit.
constexpr milliseconds ANSWER_LIMIT{10'000};
constexpr milliseconds EXIT_LIMIT{3'000};

[[noreturn]] void broken(const std::string& what) { throw std::runtime_error("mock sign-in API: " + what); }

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  broken("bad hex digit in a recorded body");
}

// Each byte goes through unsigned char first: where char is signed, a byte such as 0xE9 would
// otherwise shift to a negative index. Here it gives "e9".
std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 0x0F];
  }
  return hex;
}

// Two digits make one byte: "4a" is 4 * 16 + 10 = 74, the letter J. An empty string gives an empty
// body.
std::string from_hex(const std::string& hex) {
  if (hex.size() % 2) broken("odd hex length in a recorded body");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1]));
  }
  return bytes;
}

// Folds ASCII letters only, whatever the locale, so "Content-Type" equals "content-type" while
// other bytes must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

json parse_answer(const std::string& line) {
  // With exceptions off, malformed text yields a discarded value, which is no object either, so
  // both cases end in the error below that quotes the line.
  json answer = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) broken("not a JSON object: " + line);
  return answer;
}

}  // namespace

// A repeated header gives one value per occurrence, in recorded order; an absent one gives an
// empty list.
std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) values.push_back(v);
  }
  return values;
}

std::unique_ptr<MockSigninApi> MockSigninApi::start(const MockOptions& options) {
  // A child that died must fail the test, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string cert = options.cert.empty() ? std::string(settings::TEST_CERT_FILE) : options.cert.string();
  const std::string key = options.key.empty() ? std::string(settings::TEST_KEY_FILE) : options.key.string();
  if (cert.empty() || key.empty()) broken("no certificate: configure with -DDORVO_TEST_BUILD=ON");

  // Index 0 is the read end, 1 the write end. Close-on-exec keeps the child from inheriting the
  // parent's ends: holding the write end of its own input, it would never see that input end.
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) broken(errno_text("pipe"));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    broken(errno_text("pipe"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so these two descriptors survive into the
  // child.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);

  const std::string port = std::to_string(options.port);
  std::vector<std::string> args = {
      DORVO_NODE_EXECUTABLE, DORVO_MOCK_SIGNIN_SCRIPT, "--cert", cert, "--key", key, "--port", port, "--host",
      options.host};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn call
  // has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent also drops its copies of the child's ends: an open write end here would keep
  // read_line() from seeing end of file when the child dies.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    broken(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  }

  // From here the object owns the process and both pipe ends, so a throw below still closes them
  // and reaps the child.
  std::unique_ptr<MockSigninApi> mock(new MockSigninApi(pid, to_child[1], from_child[0]));
  const json hello = parse_answer(mock->read_line(START_LIMIT));
  if (hello.value("event", "") != "listening" || !hello.contains("port")) broken("did not start: " + hello.dump());
  mock->port_ = hello["port"].get<std::uint16_t>();
  return mock;
}

MockSigninApi::~MockSigninApi() {
  ::close(to_child_);  // end of input ends the server
  const auto give_up = std::chrono::steady_clock::now() + EXIT_LIMIT;
  int status = 0;
  // waitpid returns 0 while the child still runs. The blocking call after SIGKILL collects the
  // exit status, so no zombie stays behind.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  ::close(from_child_);
}

std::string MockSigninApi::base_url(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_);
}

// Bytes read past the newline stay in pending_ for the next call. The deadline is fixed at entry,
// so a line arriving in pieces does not extend it.
std::string MockSigninApi::read_line(milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) broken("no answer within " + std::to_string(limit.count()) + " ms");
    pollfd fd{from_child_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) broken(errno_text("poll"));
    // A time-out or an interrupted poll goes round again, where the deadline decides.
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) broken(errno_text("read"));
    if (n == 0) broken("the server ended");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// The lock spans both write and read, so concurrent callers cannot take each other's answers. The
// command must hold no raw newline, since that ends it; dump() without indentation writes none.
std::string MockSigninApi::exchange(const std::string& command) {
  std::lock_guard lock(mutex_);
  const std::string line = command + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::write(to_child_, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) broken(errno_text("write"));
    sent += static_cast<std::size_t>(n);
  }
  std::string answer = read_line(ANSWER_LIMIT);
  const json parsed = parse_answer(answer);
  // An answer without "ok" counts as a refusal; without an "error" text the whole answer is
  // quoted.
  if (!parsed.value("ok", false)) broken("refused " + command + ": " + parsed.value("error", answer));
  return answer;
}

void MockSigninApi::reply(std::string_view path, const MockReply& reply, std::string_view method) {
  // A JSON object holds one value per key, so of several headers with the same name the last one
  // wins.
  json headers = json::object();
  for (const auto& [name, value] : reply.headers) headers[name] = value;
  const json command = {
      {"op", "reply"},
      {"method", method},
      {"path", path},
      {"status", reply.status},
      {"headers", headers},
      {"bodyHex", to_hex(reply.body)},  // byte-exact, also for bodies that are not UTF-8
      {"headDelayMs", reply.head_delay.count()},
      {"bodyDelayMs", reply.body_delay.count()},
      {"trickleMs", reply.trickle.count()},
      {"cutBody", reply.cut_body},
      {"drop", reply.drop},
  };
  exchange(command.dump());
}

MockRecord MockSigninApi::record() {
  const json answer = parse_answer(exchange(R"({"op":"requests"})"));
  MockRecord record;
  record.connections = answer.at("connections").get<std::size_t>();
  for (const json& r : answer.at("requests")) {
    RecordedRequest request;
    request.method = r.at("method").get<std::string>();
    request.target = r.at("target").get<std::string>();
    request.path = r.at("path").get<std::string>();
    // Headers come as [name, value] pairs, which keeps repeats and their order.
    for (const json& h : r.at("headers"))
      request.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    request.body = from_hex(r.at("bodyHex").get<std::string>());
    record.requests.push_back(std::move(request));
  }
  return record;
}

void MockSigninApi::reset() { exchange(R"({"op":"reset"})"); }

std::filesystem::path MockSigninApi::untrusted_cert() { return DORVO_UNTRUSTED_CERT_FILE; }
std::filesystem::path MockSigninApi::untrusted_key() { return DORVO_UNTRUSTED_KEY_FILE; }

}  // namespace dorvo::test_support
