// A real GTK window with a WebKit web view under Xvfb, on pages of the
// loopback HTTPS server and of the app's own scheme: the whole road of a
// page call (page API, relay, key, permission check, handler, reply), the
// cross-origin iframe that must never run a command, and a failed
// navigation shown as an HTML string.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "dorvo/settings.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/invoke.h"
#include "framework/page_api.h"
#include "support/app_runner.h"
#include "support/loopback_server.h"

namespace {

using namespace dorvo;
using namespace dorvo::e2e;
using frame::CommandGrant;
using frame::PageOrigin;
using nlohmann::json;

// Pages report what they saw to the server; `outcome` turns a call into
// {"ok": value} or {"err": text, "type": typeof text}.
constexpr std::string_view OUTCOME_JS = R"JS(
async function outcome(promise) {
  try { return { ok: await promise }; } catch (e) { return { err: e, type: typeof e }; }
}
function report(url, body) {
  return fetch(url, { method: "POST", mode: "no-cors", body: JSON.stringify(body) });
}
)JS";

// The iframe comes from the same server under its other name: another origin.
std::string top_page() {
  // Each call is wrapped in outcome(), so a refusal is recorded and the script goes on to the next
  // one; a single report at the end carries them all. The event is not expected to be there when
  // emit resolves: it is polled for up to 100 times 20 ms, about 2 seconds, and stays null if it
  // never comes.
  return "<!doctype html><html><body><script>" + std::string(OUTCOME_JS) + R"JS(
const frame = document.createElement("iframe");
frame.src = "https://127.0.0.1:" + location.port + "/frame.html";
document.body.appendChild(frame);
(async () => {
  const api = window.__DORVO__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const r = { page: "top", handlerVisible: typeof (handlers && handlers.__dorvo_ipc) };
  r.echo = await outcome(api.invoke("echo", { v: 42, s: "grüß" }));
  // Long strings, read in place from the message on the native side.
  r.measure = await outcome(api.invoke("measure", { data: "ab".repeat(60000) + "end", n: 7 }));
  r.measureUtf8 = await outcome(api.invoke("measure", { n: 8, data: "é".repeat(30000) + "end" }));
  r.refused = await outcome(api.invoke("secret", {}));
  r.failing = await outcome(api.invoke("fail"));
  r.localOnly = await outcome(api.invoke("local_only"));
  r.bytes = await outcome(api.invoke("count_bytes", new Uint8Array([1, 2, 250])));
  let got = null;
  const unlisten = await api.event.listen("e2e-ping", (e) => { got = e; });
  await api.event.emit("e2e-ping", { n: 7 });
  for (let i = 0; i < 100 && !got; i++) await new Promise((ok) => setTimeout(ok, 20));
  r.event = got;
  r.unlisten = await outcome(unlisten());
  await report("/__report", r);
})();
</script></body></html>)JS";
}

// A cross-origin iframe tries every way it has to run a command.
constexpr std::string_view FRAME_PAGE = R"HTML(<!doctype html><script>
const r = { page: "frame", api: typeof window.__DORVO__ };
const handlers = window.webkit && window.webkit.messageHandlers;
r.handlerVisible = typeof (handlers && handlers.__dorvo_ipc);
try { parent.__DORVO__.invoke("frame_probe", {}); r.parent = "reached"; } catch (e) { r.parent = e.name; }
document.dispatchEvent(new CustomEvent("__dorvo_ipc_request", {
  detail: "1:" + JSON.stringify({ key: "guessed", cmd: "frame_probe", args: {} }) }));
if (handlers && handlers.__dorvo_ipc) handlers.__dorvo_ipc.postMessage(location.href + "\n{}");
setTimeout(() => fetch("/__report", { method: "POST", body: JSON.stringify(r) }), 300);
</script>)HTML";

// The report address must be absolute because this page lives under the app's own scheme, where
// "/__report" would not lead to the server. It contains the server's port, so the page can only be
// built after the server has started.
std::string app_page(const LoopbackServer& server) {
  return "<!doctype html><script>" + std::string(OUTCOME_JS) + "const REPORT = \"" + server.url("/__report") + "\";" +
         R"JS(
(async () => {
  const r = { page: "app", origin: location.origin };
  r.localOnly = await outcome(window.__DORVO__.invoke("local_only"));
  r.echo = await outcome(window.__DORVO__.invoke("echo", { v: 1 }));
  await report(REPORT, r);
})();
</script>)JS";
}

// The page is shown under the address of a closed port, so a relative report address would go
// there and be lost. It sends location.href to show which address the string was given.
std::string offline_page(const LoopbackServer& server) {
  return "<!doctype html><p>offline</p><script>" + std::string(OUTCOME_JS) + "report(\"" + server.url("/__report") +
         "\", { page: \"offline\", href: location.href, api: typeof window.__DORVO__ });</script>";
}

// The origin carries the pattern both as text and compiled. The ":*" in the patterns used here
// leaves the port open, which the test needs because the server's port is not fixed in advance.
PageOrigin remote(std::string_view pattern) {
  auto compiled = urlpattern::compile_origin_pattern(pattern);
  EXPECT_TRUE(compiled.has_value()) << pattern;
  return {PageOrigin::Kind::Remote, std::string(pattern),
          std::make_shared<const urlpattern::UrlPattern>(std::move(*compiled))};
}

// Tied to the window label "main", the one window that the test creates.
CommandGrant grant(PageOrigin origin) {
  return {std::move(origin), {urlpattern::LabelGlob::compile("main").value()}, {}, std::nullopt};
}

// Pages of the server under "localhost" (any port) may call the test's
// commands, the app's own pages only "local_only"; "frame_probe" would pass
// the check from both server origins, so only the transport keeps an iframe
// away from it.
frame::GrantTable test_grants() {
  frame::GrantTable table;
  table.checks_app_commands = true;
  // The page's listen, emit and unlisten are permission-checked under these "plugin:event|" names,
  // so the event part of the top page needs them. "secret" is left out of the table on purpose of
  // the refusal check, while "fail" is granted so that its error comes from the handler.
  for (const char* key :
       {"echo", "measure", "fail", "count_bytes", "plugin:event|listen", "plugin:event|emit", "plugin:event|unlisten"})
    table.allowed[key].push_back(grant(remote("https://localhost:*")));
  // A local origin has no pattern to match, hence the empty text and the null pointer.
  table.allowed["local_only"].push_back(grant({PageOrigin::Kind::Local, {}, nullptr}));
  table.allowed["frame_probe"].push_back(grant(remote("https://localhost:*")));
  table.allowed["frame_probe"].push_back(grant(remote("https://127.0.0.1:*")));
  return table;
}

bool is_page(const json& report, std::string_view page) {
  // The object test has to come first, because json::value throws on any other type. A report
  // without "page" gives "" and matches no name used here.
  return report.is_object() && report.value("page", "") == page;
}

// One window goes through the steps in a fixed order: the server's page with its iframe, the app's
// page, a refused connection, an HTML string and an untrusted host. Their results are gathered
// while the app runs and checked after it has ended.
TEST(PageCalls, RunGrantedRefuseTheRestKeepIframesOutAndReportFailedNavigations) {
  LoopbackServerOptions pages;
  pages.pages["/top.html"].body = top_page();
  pages.pages["/frame.html"].body = std::string(FRAME_PAGE);
  auto started = LoopbackServer::start(std::move(pages));
  ASSERT_TRUE(started.has_value()) << started.error();
  LoopbackServer& web = **started;

  // The iframe cannot be relied on to know whether its attempts ran a command, so the handler
  // counts them on the native side.
  std::atomic<int> frame_probe_calls = 0;
  // Guards the list of navigation results, which the window's listener appends to while the driver
  // polls it.
  std::mutex mutex;
  std::vector<frame::NavigationResult> navigations;

  frame::AppContext context;
  context.assets =
      std::make_unique<MapAssets>(std::map<std::string, std::string, std::less<>>{{"/index.html", app_page(web)}});
  context.authority.grants = test_grants();
  context.page_scripts.emplace_back(frame::page_api_script());

  const std::string top_url = web.url("/top.html");
  frame::App app =
      frame::AppBuilder(std::move(context))
          .setup([&](frame::App& a) -> std::expected<void, std::string> {
            auto window = a.create_window({.label = "main", .address = frame::WindowAddress::external(top_url)});
            if (!window) return std::unexpected(window.error());
            (void)window->on_navigation([&](const frame::NavigationResult& r) {
              // The listener is added within setup, right after the window is created, so that the
              // first page's result is recorded too; the checks after the run expect it at the
              // front of the list.
              std::lock_guard lock(mutex);
              navigations.push_back(r);
            });
            return {};
          })
          .invoke_handler([&](frame::Invoke& call) {
            const std::string& name = call.name();
            if (name == "echo") {
              // std::get throws if the body is raw bytes; the pages call echo with JSON arguments
              // only.
              call.resolve(std::get<json>(call.body()));
            } else if (name == "measure") {
              auto data = call.arg<std::string_view>("data");
              auto n = call.arg<std::uint64_t>("n");
              // The comma expression rejects and then returns true: the call has been answered,
              // and false would say that the command is unknown here.
              if (!data || !n) return call.reject("bad args"), true;
              // The tail needs at least 3 bytes of data: with fewer, the subtraction would wrap
              // around and substr would throw. Both strings that the page sends end in "end".
              call.resolve({{"bytes", data->size()}, {"tail", std::string(data->substr(data->size() - 3))}, {"n", *n}});
            } else if (name == "fail") {
              call.reject("the command failed on purpose");
            } else if (name == "count_bytes") {
              // get_if gives null when the body came as JSON, and the reply then says so instead
              // of throwing. back() needs a non-empty array; the page sends three bytes.
              const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body());
              call.resolve(bytes ? json{{"size", bytes->size()}, {"last", bytes->back()}} : json("not bytes"));
            } else if (name == "local_only") {
              call.resolve("local");
            } else if (name == "frame_probe") {
              ++frame_probe_calls;
              call.resolve(true);
            } else {
              return false;
            }
            return true;
          })
          .build(frame::gtk::make_backend({.trusted_certificate = settings::TEST_CERT_FILE}));

  std::optional<json> top, iframe, app_report, offline;
  std::optional<std::string> offline_address;
  // Nothing listens on this port, so the connection is refused. The query with its "&" shows later
  // whether the address comes back unchanged.
  const std::string closed_url = "https://localhost:" + std::to_string(unused_port()) + "/panel?a=1&b=2";
  bool navigation_failed = false;
  std::optional<frame::NavigationResult> untrusted;
  frame::NavigationResult failure;

  // An ASSERT in here leaves the lambda, not the test, so whatever was not reached stays empty for
  // the checks below.
  int code = run_with_driver(app, [&] {
    auto window = wait_for_window(app, "main");
    ASSERT_TRUE(window.has_value());
    // Both reports are awaited before the window moves on. The iframe sends its own 300 ms after
    // its attempts, and a navigation would remove it before that.
    top = web.wait_for_report([](const json& r) { return is_page(r, "top"); });
    iframe = web.wait_for_report([](const json& r) { return is_page(r, "frame"); });

    ASSERT_TRUE(window->navigate("dorvo://localhost/index.html").has_value());
    app_report = web.wait_for_report([](const json& r) { return is_page(r, "app"); });

    // Switched off before the failing load, so that the string given to load_html is the page
    // shown for it.
    ASSERT_TRUE(window->set_builtin_error_page(frame::Toggle::Off).has_value());
    ASSERT_TRUE(window->navigate(closed_url).has_value());
    navigation_failed = wait_until([&] {
      std::lock_guard lock(mutex);
      // The whole list is scanned on each poll and the last failure wins. One whose status is
      // Unknown does not end the wait.
      for (const auto& n : navigations)
        if (!n.success) failure = n;
      return !failure.success && failure.status != frame::WebErrorStatus::Unknown;
    });
    // The second argument becomes the page's address, although nothing could be loaded from there.
    ASSERT_TRUE(window->load_html(offline_page(web), closed_url).has_value());
    offline = web.wait_for_report([](const json& r) { return is_page(r, "offline"); });
    // Read while the string is still shown; the navigations that follow change the address.
    if (auto url = window->current_url()) offline_address = *url;
    // The string's own load may complete after its script has reported;
    // the navigation below would cancel it, and its result be taken for
    // that navigation's.
    wait_until([&] {
      std::lock_guard lock(mutex);
      // The result before this one is the refused connection's failure, so a success at the end of
      // the list belongs to the string.
      return !navigations.empty() && navigations.back().success;
    });

    // The test certificate is trusted for "localhost" and "127.0.0.1" only:
    // the same server under ::1 is a TLS failure, never a page.
    // Now and then WebKit gives up such a load as cancelled (G_IO_ERROR 19,
    // no TLS report), which is not the outcome under test: try again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The count is taken before the navigation starts, so its result cannot be missed: with 4
      // results recorded, the wait ends at 5 and navigations[4] is read. The lock is released
      // before navigate, as the listener needs it to record the result.
      std::size_t before = [&] {
        std::lock_guard lock(mutex);
        return navigations.size();
      }();
      ASSERT_TRUE(window->navigate("https://[::1]:" + std::to_string(web.port()) + "/top.html").has_value());
      wait_until([&] {
        std::lock_guard lock(mutex);
        return navigations.size() > before;
      });
      std::lock_guard lock(mutex);
      // Drops the cancelled result of the attempt before, so that a wait that runs out leaves
      // nothing and is not taken for an answer.
      untrusted.reset();
      if (navigations.size() > before) untrusted = navigations[before];
      // Another attempt is made only after a cancelled load; no result, a success or any other
      // failure ends the loop.
      if (!untrusted || untrusted->success || untrusted->status != frame::WebErrorStatus::OperationCanceled) break;
    }
  });
  EXPECT_EQ(code, 0);

  ASSERT_TRUE(top.has_value()) << "the top page never reported";
  const json& t = *top;
  EXPECT_EQ(t["handlerVisible"], "undefined") << "the native handler must not be in the page's world";
  EXPECT_EQ(t["echo"], json({{"ok", {{"v", 42}, {"s", "grüß"}}}}));
  // 60000 times the two bytes of "ab" plus the three of "end" make 120003.
  EXPECT_EQ(t["measure"], json({{"ok", {{"bytes", 120003}, {"tail", "end"}, {"n", 7}}}}));
  // The size is in UTF-8 bytes, not characters: 30000 times the two bytes of "é" plus 3 make
  // 60003, where JavaScript counts 30003.
  EXPECT_EQ(t["measureUtf8"], json({{"ok", {{"bytes", 60003}, {"tail", "end"}, {"n", 8}}}}));
  // The type shows that the page gets the plain text as the rejection, not an Error object, which
  // JSON would turn into {}.
  EXPECT_EQ(t["refused"], json({{"err", "Command secret not allowed by ACL"}, {"type", "string"}}));
  EXPECT_EQ(t["failing"], json({{"err", "the command failed on purpose"}, {"type", "string"}}));
  EXPECT_EQ(t["localOnly"], json({{"err", "Command local_only not allowed by ACL"}, {"type", "string"}}));
  EXPECT_EQ(t["bytes"], json({{"ok", {{"size", 3}, {"last", 250}}}}));
  // A null here means that the page's polling ran out before the event came.
  ASSERT_TRUE(t["event"].is_object()) << t.dump();
  EXPECT_EQ(t["event"]["event"], "e2e-ping");
  EXPECT_EQ(t["event"]["payload"], json({{"n", 7}}));
  // JSON.stringify leaves out a member that is undefined, so "ok" is present only if unlisten
  // resolved with a value, be it null.
  EXPECT_TRUE(t["unlisten"].contains("ok")) << t.dump();

  ASSERT_TRUE(iframe.has_value()) << "the iframe never reported";
  EXPECT_EQ((*iframe)["api"], "undefined");
  EXPECT_EQ((*iframe)["handlerVisible"], "undefined");
  // The browser itself throws this when the iframe reaches for a property of its cross-origin
  // parent.
  EXPECT_EQ((*iframe)["parent"], "SecurityError");
  EXPECT_EQ(frame_probe_calls.load(), 0) << "a call from a cross-origin iframe ran a command";

  ASSERT_TRUE(app_report.has_value()) << "the app page never reported";
  EXPECT_EQ((*app_report)["origin"], "dorvo://localhost");
  EXPECT_EQ((*app_report)["localOnly"], json({{"ok", "local"}}));
  // The same command worked from the server's page: its grant names that origin and does not
  // extend to the app's own pages.
  EXPECT_EQ((*app_report)["echo"], json({{"err", "Command echo not allowed by ACL"}, {"type", "string"}}));

  EXPECT_TRUE(navigation_failed);
  EXPECT_EQ(failure.status, frame::WebErrorStatus::CannotConnect);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(navigations.empty());
    EXPECT_TRUE(navigations.front().success) << "the first page loaded";
    // A load that succeeds carries Unknown as its status, so the status says something only about
    // a failure.
    EXPECT_EQ(navigations.front().status, frame::WebErrorStatus::Unknown);
  }
  ASSERT_TRUE(offline.has_value()) << "the HTML string was not shown";
  EXPECT_EQ((*offline)["href"], closed_url);
  EXPECT_EQ((*offline)["api"], "object") << "pages shown from a string get the page API too";
  // An empty optional is unequal to any string, so this fails too when the address could not be
  // read.
  EXPECT_EQ(offline_address, closed_url);

  ASSERT_TRUE(untrusted.has_value()) << "the navigation to an untrusted host never completed";
  EXPECT_FALSE(untrusted->success);
  // Which certificate error WebKit reports is left open: any status between the two named ones
  // passes. This relies on the enum keeping its certificate errors together between them.
  EXPECT_GE(static_cast<int>(untrusted->status),
            static_cast<int>(frame::WebErrorStatus::CertificateCommonNameIsIncorrect));
  EXPECT_LE(static_cast<int>(untrusted->status), static_cast<int>(frame::WebErrorStatus::CertificateIsInvalid));
  // rfind with position 0 looks at the start of the host only, so "[::1]" followed by a port gives
  // 0 and fails, while other hosts give npos.
  for (const auto& r : web.records())
    EXPECT_NE(r.host.rfind("[::1]", 0), 0u) << "a request reached the server over untrusted TLS";
}

}  // namespace
