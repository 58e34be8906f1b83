/*
 * Runs a Node.js server as a child process and turns the JSON lines on its standard output into
 * state the test can wait on. start() writes the pages to a temporary folder, then launch() spawns
 * the child and blocks until it reports a port or an error. on_line() runs on the child's reader
 * thread, so what it shares with the test's thread is guarded by mutex_, and changed_ wakes the
 * waiters. Records are kept across stop() and restart().
 */
#include "loopback_server.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "dorvo/settings.h"

namespace dorvo::e2e {

namespace {

constexpr auto LISTEN_WAIT = 15s;

std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(LoopbackServerOptions options) {
  std::unique_ptr<LoopbackServer> server(new LoopbackServer());
  server->options_ = std::move(options);
  server->port_ = server->options_.port;
  char dir_template[] = "/tmp/dorvo-e2e-server.XXXXXX";
  if (!mkdtemp(dir_template)) return std::unexpected(std::string("cannot make a temporary folder"));
  server->work_dir_ = dir_template;
  nlohmann::json pages = nlohmann::json::object();
  for (const auto& [path, page] : server->options_.pages)
    pages[path] = {{"body", page.body},
                   {"type", page.type},
                   {"status", page.status},
                   {"headers", page.headers},
                   {"delay", page.delay.count()}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child starts. dump() throws on text that is not UTF-8, which rules out binary page bodies.
  std::ofstream(server->work_dir_ / "pages.json") << pages.dump();
  if (auto started = server->launch(); !started) return std::unexpected(started.error());
  return server;
}

std::expected<void, std::string> LoopbackServer::launch() {
  {
    // Results of an earlier run must go before the new child starts, or the wait below would end
    // at once on the old port.
    std::lock_guard lock(mutex_);
    listening_.reset();
    failure_.reset();
  }
  std::vector<std::string> argv{DORVO_NODE_EXECUTABLE,
                                DORVO_LOOPBACK_SERVER_JS,
                                "--cert",
                                settings::TEST_CERT_FILE,
                                "--key",
                                settings::TEST_KEY_FILE,
                                "--port",
                                std::to_string(port_),
                                "--pages",
                                (work_dir_ / "pages.json").string()};
  if (!options_.static_dir.empty()) argv.insert(argv.end(), {"--static", options_.static_dir.string()});
  if (!options_.script.empty()) argv.insert(argv.end(), {"--script", options_.script.string()});
  if (options_.plain_http) argv.insert(argv.end(), {"--plain", "1"});
  auto child = ChildProcess::start({.argv = std::move(argv), .on_line = [this](std::string_view l) { on_line(l); }});
  if (!child) return std::unexpected(child.error());
  child_ = std::move(*child);

  std::unique_lock lock(mutex_);
  bool settled = changed_.wait_for(lock, LISTEN_WAIT, [&] { return listening_ || failure_; });
  if (listening_) {
    // With port 0 requested and 40123 reported, restart() passes 40123, so addresses already
    // handed out stay valid.
    port_ = *listening_;
    return {};
  }
  std::string why = failure_ ? *failure_ : settled ? "unknown" : "the server did not start in time";
  // Ending the child waits for its last output line, and on_line() needs mutex_ for that:
  // resetting with the lock held could deadlock.
  lock.unlock();
  child_.reset();
  return std::unexpected("loopback server: " + why);
}

void LoopbackServer::on_line(std::string_view line) {
  // Without exceptions, a line that is not JSON gives a discarded value, which is no object and is
  // skipped.
  auto record = nlohmann::json::parse(line, nullptr, false);
  if (!record.is_object()) return;
  std::string event = text_of(record, "event");
  std::lock_guard lock(mutex_);
  if (event == "listening") {
    listening_ = static_cast<std::uint16_t>(record.value("port", 0));
  } else if (event == "error") {
    failure_ = text_of(record, "message");
  } else {
    ServerRecord r{
        event,  text_of(record, "method"), text_of(record, "host"), text_of(record, "path"), text_of(record, "query"),
        nullptr};
    if (event == "report") {
      std::string body = text_of(record, "body");
      // A posted 12 becomes a number, while a posted ok does not parse and stays a string, so
      // matchers should check the type first.
      r.body = nlohmann::json::parse(body, nullptr, false);
      if (r.body.is_discarded()) r.body = body;
    }
    records_.push_back(std::move(r));
  }
  changed_.notify_all();
}

LoopbackServer::~LoopbackServer() {
  // The reader thread uses the mutex and the records, so it must end before the members are
  // destroyed.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(work_dir_, ignored);
}

std::string LoopbackServer::origin(std::string_view host) const {
  if (options_.plain_http) return "http://" + std::string(host) + ":" + std::to_string(port_);
  std::string out = "https://" + std::string(host);
  if (port_ != HTTPS_DEFAULT_PORT) out += ":" + std::to_string(port_);
  return out;
}

std::string LoopbackServer::url(std::string_view path, std::string_view host) const {
  return origin(host) + std::string(path);
}

void LoopbackServer::stop() { child_.reset(); }

std::expected<void, std::string> LoopbackServer::restart() {
  stop();
  return launch();
}

std::vector<ServerRecord> LoopbackServer::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::optional<nlohmann::json> LoopbackServer::wait_for_report(const std::function<bool(const nlohmann::json&)>& match,
                                                              std::chrono::milliseconds timeout) const {
  std::optional<nlohmann::json> found;
  std::unique_lock lock(mutex_);
  // `match` runs under mutex_, possibly several times for one report, so it must not call
  // records() or another waiting method. Reports from before the call, or before a restart, count
  // too.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : records_)
      if (r.event == "report" && match(r.body)) {
        found = r.body;
        return true;
      }
    return false;
  });
  return found;
}

bool LoopbackServer::wait_until(const std::function<bool(const std::vector<ServerRecord>&)>& done,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(records_); });
}

}  // namespace dorvo::e2e
