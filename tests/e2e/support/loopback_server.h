// The loopback HTTPS server of the end-to-end tests (loopback_server.js,
// run by Node.js) with the test build's certificate, which the framework
// trusts for "localhost" and "127.0.0.1" in a test build: the two names are
// two origins of one server.
//
//   auto server = LoopbackServer::start({.pages = {{"/", {.body = "<p>hi</p>"}}}});
//   window.navigate(server.value()->url("/"));
//   auto report = (*server)->wait_for_report([](const nlohmann::json& r) { return r.contains("done"); });
//
// Pages report to the test with fetch("/__report", {method: "POST", body})
// (any origin may post); the body is kept as JSON when it parses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "unused_port.h"
#include "wait.h"

namespace dorvo::e2e {

// The end-to-end builds of the program allow remote pages on the default
// https port only: their tests run the server on 443 (as root), one test at
// a time (CTest RESOURCE_LOCK, see dorvo_e2e_test(... PORT_443)).
inline constexpr std::uint16_t HTTPS_DEFAULT_PORT = 443;

struct Page {
  std::string body;
  std::string type = "text/html; charset=utf-8";
  int status = 200;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds delay{0};  // before the reply's head is sent
};

struct LoopbackServerOptions {
  std::map<std::string, Page> pages;  // by path ("/index.html")
  std::filesystem::path static_dir;   // empty: none
  // A Node module with handle(req, res, body, log) -> true when it answered.
  std::filesystem::path script;
  std::uint16_t port = 0;  // 0: a free port
  bool plain_http = false;  // http instead of https
};

// One line of the server's log.
struct ServerRecord {
  std::string event;  // "request" or "report"
  std::string method, host, path, query;
  nlohmann::json body;  // reports: the posted body
};

class LoopbackServer {
 public:
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(LoopbackServerOptions options);
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  // "https://HOST:PORT", without the port on 443 ("http://HOST:PORT" for
  // a plain server).
  std::string origin(std::string_view host = "localhost") const;
  std::string url(std::string_view path, std::string_view host = "localhost") const;

  // Server down: connections are refused until restart().
  void stop();
  // Up again on the same port with the same pages.
  std::expected<void, std::string> restart();
  bool running() const { return child_ != nullptr; }

  std::vector<ServerRecord> records() const;
  // The first report (in arrival order) that `match` accepts, waiting for it.
  std::optional<nlohmann::json> wait_for_report(const std::function<bool(const nlohmann::json&)>& match,
                                                std::chrono::milliseconds timeout = DEFAULT_WAIT) const;
  bool wait_until(const std::function<bool(const std::vector<ServerRecord>&)>& done,
                  std::chrono::milliseconds timeout = DEFAULT_WAIT) const;

 private:
  LoopbackServer() = default;
  std::expected<void, std::string> launch();
  void on_line(std::string_view line);

  LoopbackServerOptions options_;
  std::filesystem::path work_dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ServerRecord> records_;
  std::optional<std::uint16_t> listening_;
  std::optional<std::string> failure_;
};

// A port on 127.0.0.1 that nothing listens on, for "connection refused".
using test_support::unused_port;

}  // namespace dorvo::e2e
