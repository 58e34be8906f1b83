// The page transport's relay. It runs in the backend's own script world of
// the top frame only, where the message handler lives: the page's scripts
// and every iframe, cross-origin ones included, cannot post to the handler
// themselves. The page API (page world) talks to it through DOM events on
// the shared document:
//   request: CustomEvent "__dorvo_ipc_request", detail "<id>:<page message>"
//   reply:   CustomEvent "__dorvo_ipc_reply", detail
//            "1<id>:<JSON text>" resolved, "0<id>:<error text>" rejected,
//            "2<id>:" dropped without an answer.
// Each message goes to native code as "<this document's address>\n<page
// message>", so that a call is judged by the document that made it.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.__DORVO_HANDLER__;
  if (!handler) return;
  var doc = document;
  function answer(id, kind, text) {
    doc.dispatchEvent(new CustomEvent("__dorvo_ipc_reply", { detail: kind + id + ":" + text }));
  }
  doc.addEventListener("__dorvo_ipc_request", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var sep = detail.indexOf(":");
    if (sep < 1) return;
    var id = detail.slice(0, sep);
    handler.postMessage(location.href + "\n" + detail.slice(sep + 1)).then(
      function (value) {
        if (typeof value === "string") answer(id, "1", value);
        else answer(id, "2", "");
      },
      function (error) {
        answer(id, "0", error && typeof error.message === "string" ? error.message : String(error));
      });
  });
})();
