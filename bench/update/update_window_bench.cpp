// The installer chunks from a real page: one dorvo_update_begin, then 64
// calls of dorvo_update_chunk with 1 MiB of base64 each (64 MiB in all),
// awaited one at a time, through the whole call path (page API, relay
// world, invoke key, grant table, the shell's dispatcher and update
// commands), against the same strings posted to WebKit's raw message
// handler with reply on the same web view, answering at once. See README.md.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/raw_handlers.h"
#include "config/app_context.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "platform/fatal.h"
#include "shell/dispatch.h"
#include "shell/update.h"
#include "shell/update_slot.h"
#include "support/app_runner.h"

namespace {

using namespace dorvo;
using bench::answer_at_once;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t CHUNK_BYTES = 3 * (1 << 18);  // 768 KiB decoded: exactly 1 MiB of base64
constexpr int CHUNKS = 64;

// Rounds alternate between the paths, so the machine's noise falls on all
// of them alike. "rawObject" posts {cmd, args} as a JS object (WebKit's own
// form); "rawText" posts it as JSON text, the framework's form; "rawBytes"
// posts that text's UTF-8 bytes (TextEncoder into a Uint8Array, per call);
// "rawRead" is rawText to a handler that first reads the text out as UTF-8
// (jsc_value_to_string), as a native handler of text must, and
// "rawReadGBytes" the same with jsc_value_to_string_as_bytes, as the GTK
// backend reads it; "relayOnly" and "relayBytes" are the framework's
// transport (DOM events to the relay world) posting text or bytes to a
// handler that answers at once; "full" is the whole path. The same chunk
// string is sent by every path. BENCH_ONLY (set by native code from
// DORVO_BENCH_PATHS) keeps only the paths it lists.
constexpr std::string_view BENCH_PAGE = R"HTML(<!doctype html><script>
const ROUNDS = 9, CHUNKS = 64, CHUNK_BYTES = 3 * (1 << 18);
const raw = window.webkit.messageHandlers.bench_raw;
const rawRead = window.webkit.messageHandlers.bench_raw_read;
const rawReadGBytes = window.webkit.messageHandlers.bench_raw_read_gbytes;
const chunk = (() => {
  const bytes = new Uint8Array(CHUNK_BYTES);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(s);
})();
const TOTAL = CHUNKS * CHUNK_BYTES;
const enc = new TextEncoder();
const relay = (name) => {
  const pending = new Map(); let next = 1;
  document.addEventListener(name + "_reply", (e) => { const d = e.detail, sep = d.indexOf(":"); const id = +d.slice(0, sep); const p = pending.get(id); pending.delete(id); p(JSON.parse(d.slice(sep + 1))); });
  return (msg) => new Promise((ok) => { const id = next++; pending.set(id, ok); document.dispatchEvent(new CustomEvent(name + "_request", { detail: id + ":" + JSON.stringify(msg) })); });
};
const relayCall = relay("bench_relay"), relayBytesCall = relay("bench_relay_bytes");
const paths = {
  full: async () => {
    await window.__DORVO__.invoke("dorvo_update_begin", { filename: "bench.deb", total: TOTAL });
    let received = 0;
    for (let i = 0; i < CHUNKS; i++) received = await window.__DORVO__.invoke("dorvo_update_chunk", { data: chunk });
    if (received !== TOTAL) throw new Error("received " + received + " of " + TOTAL);
  },
  rawObject: async () => {
    for (let i = 0; i < CHUNKS; i++) await raw.postMessage({ cmd: "dorvo_update_chunk", args: { data: chunk } });
  },
  rawText: async () => {
    for (let i = 0; i < CHUNKS; i++) JSON.parse(await raw.postMessage(JSON.stringify({ cmd: "dorvo_update_chunk", args: { data: chunk } })));
  },
  rawBytes: async () => {
    for (let i = 0; i < CHUNKS; i++) JSON.parse(await raw.postMessage(enc.encode(JSON.stringify({ cmd: "dorvo_update_chunk", args: { data: chunk } }))));
  },
  rawRead: async () => {
    for (let i = 0; i < CHUNKS; i++) JSON.parse(await rawRead.postMessage(JSON.stringify({ cmd: "dorvo_update_chunk", args: { data: chunk } })));
  },
  rawReadGBytes: async () => {
    for (let i = 0; i < CHUNKS; i++) JSON.parse(await rawReadGBytes.postMessage(JSON.stringify({ cmd: "dorvo_update_chunk", args: { data: chunk } })));
  },
  relayOnly: async () => {
    for (let i = 0; i < CHUNKS; i++) await relayCall({ cmd: "dorvo_update_chunk", args: { data: chunk } });
  },
  relayBytes: async () => {
    for (let i = 0; i < CHUNKS; i++) await relayBytesCall({ cmd: "dorvo_update_chunk", args: { data: chunk } });
  },
};
// The byte forms run only when asked for: WebKit hands a posted Uint8Array
// to native code as an object of one member per byte, which takes minutes
// for these chunks.
const only = window.BENCH_ONLY ? window.BENCH_ONLY.split(",") : null;
const BYTE_FORMS = ["rawBytes", "relayBytes"];
for (const name in paths) if (only ? !only.includes(name) : BYTE_FORMS.includes(name)) delete paths[name];
async function timed(fn) { const t = performance.now(); await fn(); return performance.now() - t; }
(async () => {
  const out = { ms: {} };
  try {
    for (const name in paths) { await paths[name](); out.ms[name] = []; }  // warm-up
    for (let r = 0; r < ROUNDS; r++) for (const name in paths) out.ms[name].push(await timed(paths[name]));
  } catch (e) { out.error = String(e && e.message || e); }
  window.webkit.messageHandlers.bench_done.postMessage(JSON.stringify(out));
})();
</script>)HTML";

gboolean read_then_answer(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer data) {
  g_free(jsc_value_to_string(message));
  return answer_at_once(content, message, reply, data);
}

gboolean read_bytes_then_answer(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer data) {
  g_bytes_unref(jsc_value_to_string_as_bytes(message));
  return answer_at_once(content, message, reply, data);
}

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

// A private temporary folder for the installer file (the update commands
// write under $XDG_RUNTIME_DIR/dorvo-update); /dev/shm when there is one,
// so the code is measured and not the disk.
fs::path private_tmp() {
  std::string base = "/tmp";
  if (const char* chosen = ::getenv("DORVO_BENCH_TMP")) base = chosen;
  else if (fs::is_directory("/dev/shm")) base = "/dev/shm";
  std::string pattern = base + "/dorvo-update-window-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) platform::fatal("mkdtemp failed");
  ::setenv("TMPDIR", pattern.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  return pattern;
}

}  // namespace

int main() {
  const fs::path tmp = private_tmp();
  Outcome outcome;
  // The shell's own context (grant table, page API script); only the
  // embedded files are the benchmark's, so the page is a local one in the
  // window "main", which the grant table lets call the update commands.
  frame::AppContext context = config::build_app_context(config::AssetTable{});
  context.assets = std::make_unique<e2e::MapAssets>(std::map<std::string, std::string, std::less<>>{
      {"/bench.html", std::string(BENCH_PAGE)}});

  frame::App app =
      frame::AppBuilder(std::move(context))
          .setup([&](frame::App& a) -> frame::Result {
            a.manage(std::make_shared<shell::UpdateSlot>());
            auto window = a.create_window({.label = "main", .address = frame::WindowAddress::app("bench.html")});
            if (!window) return std::unexpected(window.error());
            // The raw peer: handlers answering at once without any check,
            // registered before the page loads.
            return window->with_native_web_view([&](void* native) {
              auto* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(native));
              bench::add_raw_peers(content);
              bench::add_path_filter(content);
              webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_raw_read",
                                                                                     nullptr);
              g_signal_connect(content, "script-message-with-reply-received::bench_raw_read",
                               G_CALLBACK(read_then_answer), nullptr);
              webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_raw_read_gbytes",
                                                                                     nullptr);
              g_signal_connect(content, "script-message-with-reply-received::bench_raw_read_gbytes",
                               G_CALLBACK(read_bytes_then_answer), nullptr);
              webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_done", nullptr);
              g_signal_connect(content, "script-message-with-reply-received::bench_done", G_CALLBACK(on_done),
                               &outcome);
            });
          })
          .invoke_handler(shell::invoke_dispatch)
          .build(frame::gtk::make_backend({}));

  e2e::run_with_driver(app,
                       [&] { e2e::wait_until([&] { return outcome.finished.load(); }, std::chrono::minutes(10)); });
  std::error_code file_error;
  const auto written = fs::file_size(tmp / shell::UPDATE_FOLDER / "bench.deb", file_error);
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
  if (!outcome.finished) {
    std::fprintf(stderr, "the benchmark page did not finish\n");
    return 1;
  }
  json out = json::parse(outcome.text);
  if (out.contains("error")) {
    std::fprintf(stderr, "the benchmark page failed: %s\n", out["error"].get<std::string>().c_str());
    return 1;
  }
  if (out["ms"].contains("full") && (file_error || written != std::uintmax_t{CHUNKS} * CHUNK_BYTES)) {
    std::fprintf(stderr, "the installer file is not %d chunks long\n", CHUNKS);
    return 1;
  }
  auto med = [&](const char* path) { return median(out["ms"][path].get<std::vector<double>>()); };
  const double mib = CHUNKS * 1.0;  // each call carries 1 MiB of base64
  std::printf("64 calls of 1 MiB of base64, awaited one at a time; median of %zu rounds\n", out["ms"].begin()->size());
  std::printf("%-10s %10s %10s %12s\n", "path", "ms", "MiB/s", "ms per call");
  for (const char* path :
       {"rawObject", "rawText", "rawBytes", "rawRead", "rawReadGBytes", "relayOnly", "relayBytes", "full"})
    if (out["ms"].contains(path))
      std::printf("%-10s %10.1f %10.0f %12.2f\n", path, med(path), mib * 1000 / med(path), med(path) / CHUNKS);
  // Time relative to a raw transfer of the same strings; the goal for the
  // whole path is at most 1.3 the raw text. And where the difference lies:
  // the relay world in either form, and reading text out.
  for (auto [path, raw] : {std::pair{"full", "rawText"},
                           {"full", "rawBytes"},
                           {"full", "rawObject"},
                           {"relayOnly", "rawText"},
                           {"relayBytes", "rawBytes"},
                           {"rawBytes", "rawText"},
                           {"rawRead", "rawText"},
                           {"rawReadGBytes", "rawText"}})
    if (out["ms"].contains(path) && out["ms"].contains(raw))
      std::printf("%-10s / %-9s %.2f\n", path, raw, med(path) / med(raw));
  std::printf("peak resident memory of this process: %ld KiB\n", bench::peak_rss_kib());
  return 0;
}
