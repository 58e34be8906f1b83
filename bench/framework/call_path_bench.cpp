// Round trip of a trivial granted command from a page through the whole
// call path (page API, relay world, invoke key, permission check, routing,
// handler, reply), against WebKit's raw message handler with reply in the
// same web view and the same run. See README.md.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "common/raw_handlers.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/invoke.h"
#include "framework/page_api.h"
#include "support/app_runner.h"

namespace {

using namespace dorvo;
using nlohmann::json;

// Rounds alternate between the paths so that the machine's noise falls on
// all of them alike. "rawObject" posts the call as a JS object (WebKit's
// natural form); "rawText" posts it as JSON text and parses the reply, the
// cheaper form and the one the framework uses; "rawBytes" posts that
// text's UTF-8 bytes (TextEncoder into a Uint8Array, per call), the byte
// transfer the transport was measured against; "relayOnly" and "relayBytes" are the
// framework's transport (page world -> relay world by DOM events) posting
// text or bytes to a handler that answers at once; "full" is the whole
// call path.
constexpr std::string_view BENCH_PAGE = R"HTML(<!doctype html><script>
const ROUNDS = 7, ONE_AT_A_TIME = 2000, TOTAL_IN_FLIGHT = 20000, IN_FLIGHT = 100;
const raw = window.webkit.messageHandlers.bench_raw;
const enc = new TextEncoder();
const relay = (name) => {
  const pending = new Map(); let next = 1;
  document.addEventListener(name + "_reply", (e) => { const d = e.detail, sep = d.indexOf(":"); const id = +d.slice(0, sep); const p = pending.get(id); pending.delete(id); p(JSON.parse(d.slice(sep + 1))); });
  return () => new Promise((ok) => { const id = next++; pending.set(id, ok); document.dispatchEvent(new CustomEvent(name + "_request", { detail: id + ":" + JSON.stringify({ cmd: "bench_noop", args: { n: 1 } }) })); });
};
const paths = {
  full: () => window.__DORVO__.invoke("bench_noop", { n: 1 }),
  rawObject: () => raw.postMessage({ cmd: "bench_noop", args: { n: 1 } }),
  rawText: () => raw.postMessage(JSON.stringify({ cmd: "bench_noop", args: { n: 1 } })).then(JSON.parse),
  rawBytes: () => raw.postMessage(enc.encode(JSON.stringify({ cmd: "bench_noop", args: { n: 1 } }))).then(JSON.parse),
  relayOnly: relay("bench_relay"),
  relayBytes: relay("bench_relay_bytes"),
};
if (window.BENCH_ONLY) for (const name in paths) if (!window.BENCH_ONLY.split(",").includes(name)) delete paths[name];
async function oneAtATime(call, n) {
  const t = performance.now();
  for (let i = 0; i < n; i++) await call();
  return n * 1000 / (performance.now() - t);
}
async function inFlight(call, n, width) {
  const t = performance.now();
  let started = 0;
  async function lane() { while (started < n) { started++; await call(); } }
  await Promise.all(Array.from({ length: width }, lane));
  return n * 1000 / (performance.now() - t);
}
(async () => {
  const out = {};
  for (const name in paths) { await oneAtATime(paths[name], 200); out[name] = { one: [], many: [] }; }  // warm-up
  for (let r = 0; r < ROUNDS; r++) {
    for (const name in paths) out[name].one.push(await oneAtATime(paths[name], ONE_AT_A_TIME));
    for (const name in paths) out[name].many.push(await inFlight(paths[name], TOTAL_IN_FLIGHT, IN_FLIGHT));
  }
  window.webkit.messageHandlers.bench_done.postMessage(JSON.stringify(out));
})();
</script>)HTML";

// The page's figures; `text` is written on the main thread before
// `finished` is set.
struct Outcome {
  std::string text;
  std::atomic<bool> finished = false;
};

gboolean on_done(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply*, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  char* text = jsc_value_to_string(message);
  outcome->text = text;
  g_free(text);
  outcome->finished = true;
  return TRUE;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  Outcome outcome;
  frame::AppContext context;
  context.assets = std::make_unique<e2e::MapAssets>(std::map<std::string, std::string, std::less<>>{
      {"/bench.html", std::string(BENCH_PAGE)}});
  frame::CommandGrant local{{frame::PageOrigin::Kind::Local, {}, nullptr},
                            {urlpattern::LabelGlob::compile("main").value()},
                            {},
                            std::nullopt};
  context.authority.grants.checks_app_commands = true;
  context.authority.grants.allowed["bench_noop"].push_back(local);
  context.page_scripts.emplace_back(frame::page_api_script());

  frame::App app =
      frame::AppBuilder(std::move(context))
          .setup([&](frame::App& a) -> std::expected<void, std::string> {
            auto window = a.create_window({.label = "main", .address = frame::WindowAddress::app("bench.html")});
            if (!window) return std::unexpected(window.error());
            // The raw peer: handlers in the page's own world, answering at
            // once without any check. Registered before the page loads.
            return window->with_native_web_view([&](void* native) {
              auto* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(native));
              bench::add_raw_peers(content);
              bench::add_path_filter(content);
              webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_done", nullptr);
              g_signal_connect(content, "script-message-with-reply-received::bench_done", G_CALLBACK(on_done),
                               &outcome);
            });
          })
          .invoke_handler([](frame::Invoke& call) {
            if (call.name() != "bench_noop") return false;
            call.resolve(nullptr);
            return true;
          })
          .build(frame::gtk::make_backend({}));

  e2e::run_with_driver(app, [&] { e2e::wait_until([&] { return outcome.finished.load(); }, std::chrono::minutes(5)); });
  if (!outcome.finished) {
    std::fprintf(stderr, "the benchmark page did not finish\n");
    return 1;
  }
  json out = json::parse(outcome.text);
  auto med = [&](const char* path, const char* kind) { return median(out[path][kind].get<std::vector<double>>()); };
  std::printf("calls per second, median of %zu rounds\n", out.begin()->at("one").size());
  std::printf("%-12s %14s %14s\n", "path", "one at a time", "100 in flight");
  for (const char* path : {"rawObject", "rawText", "rawBytes", "relayOnly", "relayBytes", "full"})
    if (out.contains(path)) std::printf("%-12s %14.0f %14.0f\n", path, med(path, "one"), med(path, "many"));
  // Cost per call relative to a raw handler: the ratio of their times, that
  // is raw rate / path rate. The goal: the whole path at most 1.2x rawText.
  auto ratio = [&](const char* path, const char* raw) {
    if (!out.contains(path) || !out.contains(raw)) return;
    std::printf("cost %-9s / %-9s one at a time %.2f, 100 in flight %.2f\n", path, raw,
                med(raw, "one") / med(path, "one"), med(raw, "many") / med(path, "many"));
  };
  ratio("full", "rawObject");
  ratio("full", "rawText");
  ratio("full", "rawBytes");
  ratio("relayOnly", "rawText");  // what the relay world costs by itself
  ratio("relayBytes", "rawBytes");
  ratio("rawBytes", "rawText");  // bytes against text, for a short call
  return 0;
}
