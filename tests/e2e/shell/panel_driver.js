// The page side of the shell tests' driver, served by the panel server as
// /__shell/driver.js. A test page includes it with
//
//   <script src="/__shell/driver.js" data-page="main"></script>
//
// (the query key "drv" of the page's address overrides the name). It then
//   1. reports the document's load: what the init script left in the page
//      (__DV_PANEL_URL, __DV_BOOT_LANG), the address, the referrer and the
//      cookies, as {"event": "load", "page": NAME, ...};
//   2. runs, one at a time, the scripts that the test queues for NAME (the
//      body of an async function of invoke and report) and reports each
//      outcome as {"event": "result", "page", "seq", "ok": value} or
//      {"event": "result", "page", "seq", "err": text, "errType": typeof}.
(function () {
  "use strict";
  var script = document.currentScript;
  var page = new URLSearchParams(location.search).get("drv") || (script && script.dataset.page) || "main";

  function report(body) {
    return fetch("/__report", { method: "POST", body: JSON.stringify(body), keepalive: true }).catch(function () {});
  }

  function invoke(cmd, args) {
    return window.__DORVO__.invoke(cmd, args);
  }

  function sleep(ms) {
    return new Promise(function (ok) { setTimeout(ok, ms); });
  }

  report({
    event: "load",
    page: page,
    href: location.href,
    referrer: document.referrer,
    cookie: document.cookie,
    hasPanelUrl: "__DV_PANEL_URL" in window,
    panelUrl: window.__DV_PANEL_URL === undefined ? null : window.__DV_PANEL_URL,
    hasBootLang: "__DV_BOOT_LANG" in window,
    bootLang: window.__DV_BOOT_LANG === undefined ? null : window.__DV_BOOT_LANG,
    api: typeof window.__DORVO__,
    desktop: window.__DORVO_DESKTOP__ === true,
    at: Date.now(),
  });

  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function run(command) {
    var out = { event: "result", page: page, seq: command.seq };
    try {
      var value = await new AsyncFunction("invoke", "report", "sleep", command.js)(invoke, report, sleep);
      out.ok = value === undefined ? null : value;
    } catch (e) {
      out.errType = typeof e;
      out.err = typeof e === "string" ? e : (e && typeof e.message === "string" ? e.message : String(e));
    }
    return report(out);
  }

  (async function loop() {
    for (;;) {
      var answer;
      try {
        answer = await fetch("/__shell/next?page=" + encodeURIComponent(page), { cache: "no-store" });
      } catch (e) {
        await sleep(100);
        continue;
      }
      if (answer.status === 200) await run(await answer.json());
      else if (answer.status !== 204) await sleep(100);
    }
  })();
})();
