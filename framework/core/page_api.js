// The framework's page API, run in the top frame at document start, before
// any script of the page. It gives the page:
//   window.__DORVO__.invoke(cmd, args) -> Promise: resolves with the
//     command's value, rejects with its error text (a plain string). An
//     ArrayBuffer or typed array as `args` is sent as a raw-bytes body.
//   window.__DORVO__.event.listen(name, handler) -> Promise of an unlisten
//     function; handler receives {event, id, payload}.
//   window.__DORVO__.event.emit(name, payload) -> Promise.
// and, for native code, window.__DORVO_INTERNALS__.dispatch_event.
//
// The invoke key below is filled in by native code when the script is
// injected; it stays in this closure. Calls go to the backend's relay as DOM
// events on the document (the relay script describes the format), so the
// page never touches the native message handler itself.
(function () {
  "use strict";
  if (window.__DORVO_INTERNALS__) return;

  var KEY = "__DORVO_INVOKE_KEY__";
  var REQUEST = "__dorvo_ipc_request";
  var REPLY = "__dorvo_ipc_reply";

  // Taken now, so that page scripts that replace them later cannot see or
  // break the calls.
  var doc = document;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Event_ = CustomEvent;
  var Map_ = Map;
  var Promise_ = Promise;
  var isView = ArrayBuffer.isView;
  var ArrayBuffer_ = ArrayBuffer;
  var Uint8Array_ = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var btoa_ = btoa;

  var pending = new Map_();
  var nextCall = 1;

  function errorText(error) {
    return error && typeof error.message === "string" ? error.message : String(error);
  }

  function base64(bytes) {
    var binary = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa_(binary);
  }

  function message(cmd, args) {
    if (args instanceof ArrayBuffer_) {
      return stringify({ key: KEY, cmd: cmd, bytes: base64(new Uint8Array_(args)) });
    }
    if (isView(args)) {
      var bytes = new Uint8Array_(args.buffer, args.byteOffset, args.byteLength);
      return stringify({ key: KEY, cmd: cmd, bytes: base64(bytes) });
    }
    return stringify({ key: KEY, cmd: cmd, args: args });
  }

  doc.addEventListener(REPLY, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var sep = detail.indexOf(":");
    var id = +detail.slice(1, sep);
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var kind = detail.charAt(0);
    if (kind === "1") {
      var value;
      try {
        value = parse(detail.slice(sep + 1));
      } catch (error) {
        call.reject(errorText(error));
        return;
      }
      call.resolve(value);
    } else if (kind === "0") {
      call.reject(detail.slice(sep + 1));
    }
    // "2": native code dropped the call; like it, the promise stays unsettled.
  });

  function invoke(cmd, args) {
    return new Promise_(function (resolve, reject) {
      var text;
      try {
        text = message(cmd, args);
      } catch (error) {
        reject(errorText(error));  // e.g. args that JSON cannot hold
        return;
      }
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new Event_(REQUEST, { detail: id + ":" + text }));
    });
  }

  // ---- events ----
  var handlers = new Map_();
  var nextHandler = 1;

  function listen(name, handler) {
    var handlerId = nextHandler++;
    handlers.set(handlerId, handler);
    return invoke("plugin:event|listen", { event: name, handler: handlerId }).then(
      function (eventId) {
        var done = false;
        return function unlisten() {
          if (done) return Promise_.resolve(null);
          done = true;
          handlers.delete(handlerId);
          return invoke("plugin:event|unlisten", { event: name, eventId: eventId });
        };
      },
      function (error) {
        handlers.delete(handlerId);
        throw error;
      });
  }

  function emit(name, payload) {
    return invoke("plugin:event|emit", { event: name, payload: payload });
  }

  function dispatch_event(handlerId, event) {
    var handler = handlers.get(handlerId);
    if (typeof handler === "function") handler(event);
  }

  function constant(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  }
  constant("__DORVO_INTERNALS__", { dispatch_event: dispatch_event });
  constant("__DORVO__", { invoke: invoke, event: Object.freeze({ listen: listen, emit: emit }) });
})();
