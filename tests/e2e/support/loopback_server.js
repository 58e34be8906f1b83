// A loopback HTTPS server for the end-to-end tests.
//
//   node loopback_server.js --cert FILE --key FILE [--port N] [--pages FILE]
//                           [--static DIR] [--script MODULE] [--plain 1]
//
// --plain 1 serves plain HTTP instead (the certificate is then unused).
// --port 0 (the default) takes a free port. --pages names a JSON file
// {"/path": {"status": 200, "type": "text/html", "body": "...",
// "headers": {...}, "delay": MS}} (delay: milliseconds before the reply
// starts); --static serves the files of a folder; --script loads
// a module whose handle(req, res, body, log) serves what the two cannot (it
// returns true when it answered). The first match wins: script, pages,
// static, then 404.
//
// POST /__report records the request body: tests make their pages report
// through it. Every request and report is written to standard output as one
// JSON line, the first line being {"event":"listening","port":N}; the test
// side reads them (tests/e2e/support/loopback_server.h).
"use strict";

const fs = require("fs");
const http = require("http");
const https = require("https");
const path = require("path");

function parseArgs(argv) {
  const out = { port: 0 };
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, "");
    out[name] = argv[i + 1];
  }
  if (!out.cert || !out.key) throw new Error("--cert and --key are required");
  out.port = Number(out.port);
  return out;
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".txt": "text/plain; charset=utf-8",
};

function log(record) {
  process.stdout.write(JSON.stringify(record) + "\n");
}

const options = parseArgs(process.argv.slice(2));
const pages = options.pages ? JSON.parse(fs.readFileSync(options.pages, "utf8")) : {};
const script = options.script ? require(path.resolve(options.script)) : null;
const staticRoot = options.static ? path.resolve(options.static) : null;

function serveStatic(pathname, res) {
  if (!staticRoot) return false;
  const file = path.resolve(staticRoot, "." + decodeURIComponent(pathname));
  if (!file.startsWith(staticRoot + path.sep)) return false;
  let data;
  try {
    data = fs.readFileSync(file);
  } catch {
    return false;
  }
  res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream" });
  res.end(data);
  return true;
}

function handle(req, res) {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString("utf8");
    const url = new URL(req.url, "https://" + (req.headers.host || "localhost"));
    log({ event: "request", method: req.method, host: req.headers.host || "", path: url.pathname, query: url.search });
    // Reports come from pages of any origin, the app's own scheme included.
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "POST" && url.pathname === "/__report") {
      log({ event: "report", host: req.headers.host || "", body: body });
      res.writeHead(204);
      res.end();
      return;
    }
    if (script && script.handle(req, res, body, log)) return;
    const page = pages[url.pathname];
    if (page) {
      setTimeout(() => {
        res.writeHead(page.status || 200, Object.assign({ "content-type": page.type || TYPES[".html"] }, page.headers || {}));
        res.end(page.body || "");
      }, page.delay || 0);
      return;
    }
    if (serveStatic(url.pathname, res)) return;
    res.writeHead(404, { "content-type": TYPES[".txt"] });
    res.end("not found");
  });
}

// Loopback only. "localhost" may resolve to ::1 first, so the server
// listens there too, on the same port, when the machine has IPv6.
const tls = { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) };
const createServer = options.plain === "1" ? (handler) => http.createServer(handler)
                                           : (handler) => https.createServer(tls, handler);
const v4 = createServer(handle);
v4.on("error", (error) => {
  log({ event: "error", message: error.message });
  process.exit(1);
});
v4.listen(options.port, "127.0.0.1", () => {
  const port = v4.address().port;
  const v6 = createServer(handle);
  const ready = () => log({ event: "listening", port: port });
  v6.on("error", ready);
  v6.listen(port, "::1", ready);
});
process.on("SIGTERM", () => process.exit(0));
