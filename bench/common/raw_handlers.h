// What the window benchmarks compare the framework's call path with: the
// framework's relay transport alone, and a raw WebKit message handler with
// reply that answers at once.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace dorvo::bench {

// The transport alone: the same relay world and DOM events as the
// framework's page API, to a handler that answers at once.
inline constexpr const char* RELAY_ONLY_JS = R"JS((function () {
  const h = window.webkit.messageHandlers.bench_relay;
  document.addEventListener("bench_relay_request", (e) => {
    const d = e.detail, sep = d.indexOf(":"), id = d.slice(0, sep);
    h.postMessage(location.href + "\n" + d.slice(sep + 1)).then((v) =>
      document.dispatchEvent(new CustomEvent("bench_relay_reply", { detail: id + ":" + v })));
  });
})();)JS";

// The same relay posting each call as its UTF-8 bytes (TextEncoder into a
// Uint8Array), the form the framework's relay uses for long messages.
inline constexpr const char* RELAY_BYTES_JS = R"JS((function () {
  const h = window.webkit.messageHandlers.bench_relay_bytes, enc = new TextEncoder();
  document.addEventListener("bench_relay_bytes_request", (e) => {
    const d = e.detail, sep = d.indexOf(":"), id = d.slice(0, sep);
    h.postMessage(enc.encode(location.href + "\n" + d.slice(sep + 1))).then((v) =>
      document.dispatchEvent(new CustomEvent("bench_relay_bytes_reply", { detail: id + ":" + v })));
  });
})();)JS";

// Text and bytes are answered as JSON text ("null"), as the framework
// answers; anything else with null.
inline gboolean answer_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer) {
  JSCValue* value = jsc_value_is_string(message) || jsc_value_is_typed_array(message)
                        ? jsc_value_new_string(jsc_value_get_context(message), "null")
                        : jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

// Registers the raw peers on `content`, before the page loads: "bench_raw"
// in the page's world, and the two relays with their handlers in the
// framework's relay world.
inline void add_raw_peers(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_raw", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench_raw", G_CALLBACK(answer_at_once), nullptr);
  for (auto [name, script] :
       {std::pair{"bench_relay", RELAY_ONLY_JS}, std::pair{"bench_relay_bytes", RELAY_BYTES_JS}}) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name, "dorvo-ipc");
    std::string signal = std::string("script-message-with-reply-received::") + name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(answer_at_once), nullptr);
    WebKitUserScript* relay = webkit_user_script_new_for_world(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "dorvo-ipc",
                                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
  }
}

// Sets BENCH_ONLY in the page's world from DORVO_BENCH_PATHS (a comma list
// of paths), so that one process can run some paths alone.
inline void add_path_filter(WebKitUserContentManager* content) {
  const char* only = std::getenv("DORVO_BENCH_PATHS");
  if (!only || !*only) return;
  std::string source = std::string("window.BENCH_ONLY = \"") + only + "\";";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The UI process's peak resident memory so far, in KiB (VmHWM).
inline long peak_rss_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

}  // namespace dorvo::bench
