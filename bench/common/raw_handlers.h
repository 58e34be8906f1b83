// What the window benchmarks compare the framework's call path with: the
// framework's relay transport alone, and a raw WebKit message handler with
// reply that answers at once.
#pragma once

#include <webkit2/webkit2.h>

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

inline gboolean answer_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_is_string(message) ? jsc_value_new_string(jsc_value_get_context(message), "null")
                                                  : jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace dorvo::bench
