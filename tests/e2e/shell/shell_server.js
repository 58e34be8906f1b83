// Handlers of the panel server of the shell tests, loaded by the loopback
// server (tests/e2e/support/loopback_server.js) through a small module that
// shell_harness.cpp writes for each test:
//
//   module.exports = require(".../shell_server.js")({queue: DIR, driver: FILE,
//                                                    apiProxy: "https://127.0.0.1:PORT", ca: FILE});
//
// GET /__shell/driver.js  the page driver (panel_driver.js).
// GET /__shell/next?page=NAME
//     The next script the test queued for the page NAME: the file
//     DIR/NAME/SEQ.json with the lowest SEQ, handed out once and then
//     removed. Held open up to 5 s while there is none, then 204.
// GET /__shell/cookies  {"cookie": the request's Cookie header, "" without}:
//     what the page's origin holds, HttpOnly cookies included.
// /api/...  forwarded to the mock sign-in API when apiProxy is given, so
//     that panel pages and the sign-in API share https://localhost as they
//     share the platform server.
"use strict";

const fs = require("fs");
const https = require("https");
const path = require("path");

const POLL_MS = 20;
const HOLD_MS = 5000;
const PAGE_NAME = /^[A-Za-z0-9_-]{1,64}$/;

function takeNext(folder) {
  let names;
  try {
    names = fs.readdirSync(folder).filter((n) => /^[0-9]+\.json$/.test(n));
  } catch {
    return null;
  }
  names.sort((a, b) => parseInt(a, 10) - parseInt(b, 10));
  for (const name of names) {
    const file = path.join(folder, name);
    let text;
    try {
      text = fs.readFileSync(file, "utf8");
      fs.unlinkSync(file);
    } catch {
      continue;  // taken by another poll of the same page
    }
    return text;
  }
  return null;
}

function serveNext(config, url, res) {
  const page = url.searchParams.get("page") || "";
  if (!PAGE_NAME.test(page)) {
    res.writeHead(400, { "content-type": "text/plain" });
    res.end("bad page name");
    return;
  }
  const folder = path.join(config.queue, page);
  const started = Date.now();
  let closed = false;
  res.on("close", () => { closed = true; });
  const poll = () => {
    if (closed) return;  // the document went away: leave the script queued
    const next = takeNext(folder);
    if (next !== null) {
      res.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
      res.end(next);
    } else if (Date.now() - started >= HOLD_MS) {
      res.writeHead(204, { "cache-control": "no-store" });
      res.end();
    } else {
      setTimeout(poll, POLL_MS);
    }
  };
  poll();
}

function proxy(config, req, res, body) {
  const target = new URL(req.url, config.apiProxy);
  const headers = Object.assign({}, req.headers, { host: target.host });
  delete headers["content-length"];
  const forward = https.request(target, {
    method: req.method,
    headers: Object.assign(headers, { "content-length": Buffer.byteLength(body) }),
    ca: fs.readFileSync(config.ca),
  }, (answer) => {
    res.writeHead(answer.statusCode, answer.headers);
    answer.pipe(res);
  });
  forward.on("error", (error) => {
    res.writeHead(502, { "content-type": "text/plain" });
    res.end("proxy: " + error.message);
  });
  forward.end(body);
}

module.exports = function configure(config) {
  return {
    handle(req, res, body) {
      const url = new URL(req.url, "https://localhost");
      if (req.method === "GET" && url.pathname === "/__shell/driver.js") {
        res.writeHead(200, { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" });
        res.end(fs.readFileSync(config.driver));
        return true;
      }
      if (req.method === "GET" && url.pathname === "/__shell/cookies") {
        res.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
        res.end(JSON.stringify({ cookie: req.headers.cookie || "" }));
        return true;
      }
      if (req.method === "GET" && url.pathname === "/__shell/next") {
        serveNext(config, url, res);
        return true;
      }
      if (config.apiProxy && url.pathname.startsWith("/api/")) {
        proxy(config, req, res, body);
        return true;
      }
      return false;
    },
  };
};
