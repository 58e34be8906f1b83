// A loopback HTTPS stand-in for the platform's sign-in API, scripted by the
// test that started it.
//
//   node mock_signin_api.mjs --cert FILE --key FILE [--port N] [--host H]
//
// Port 0 (the default) picks a free port. The first line on standard output
// is {"event":"listening","port":N}, or {"event":"error","error":TEXT}
// before exiting with 1. Then every JSON line read on standard input is one
// command, answered by exactly one JSON line on standard output:
//
//   {"op":"reply","method":"POST","path":"/api/sso/ticket","status":200,
//    "headers":{"Name":"value"},"body":"text","headDelayMs":0,
//    "bodyDelayMs":0,"trickleMs":0,"cutBody":false,"drop":false}
//       Answer METHOD PATH (the target before "?") this way from now on.
//       "bodyHex" (the bytes in hexadecimal) may stand in for "body", for
//       bodies that are not UTF-8.
//       headDelayMs waits before the status line; bodyDelayMs waits between
//       the head and the body; trickleMs sends the body one byte at a time;
//       cutBody announces the whole length, sends half and closes; drop
//       closes the connection without answering. Default headers:
//       Content-Type application/json and Content-Length.
//   {"op":"requests"}
//       -> {"ok":true,"connections":N,"requests":[{"method","target","path",
//           "headers":[[name,value],...],"bodyHex"}]}, in arrival order;
//           connections counts TLS handshakes that completed.
//   {"op":"reset"}   forget every reply, request and connection.
//
// Unscripted paths answer 404, except GET /api/sso/session?ticket=T&next=N,
// the hand-off page: 302 to N with the cookie "dorvo_session=T" (N must be
// a same-site path). Closing standard input ends the server.
import https from 'node:https';
import fs from 'node:fs';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

const HANDOFF_PATH = '/api/sso/session';
const SESSION_COOKIE = 'dorvo_session';

function parseArgs(argv) {
  const args = { port: 0, host: '127.0.0.1' };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${name} needs a value`);
    if (name === '--cert') args.cert = value;
    else if (name === '--key') args.key = value;
    else if (name === '--port') args.port = Number(value);
    else if (name === '--host') args.host = value;
    else throw new Error(`unknown option ${name}`);
  }
  if (!args.cert || !args.key) throw new Error('--cert and --key are required');
  if (!Number.isInteger(args.port) || args.port < 0 || args.port > 65535) throw new Error('bad --port');
  return args;
}

function emit(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

let replies = new Map();
let requests = [];
let connections = 0;

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

function finish(res, status, headers, body) {
  const bytes = Buffer.from(body, 'utf8');
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': bytes.length, ...headers });
  res.end(bytes);
}

function handoff(res, target) {
  const query = new URL(target, 'https://mock.invalid').searchParams;
  const ticket = query.get('ticket');
  const next = query.get('next');
  if (!ticket || !next || !next.startsWith('/') || next.startsWith('//')) {
    finish(res, 400, {}, '{"error":"bad hand-off"}');
    return;
  }
  res.writeHead(302, {
    'Location': next,
    'Set-Cookie': `${SESSION_COOKIE}=${encodeURIComponent(ticket)}; Path=/; Secure; HttpOnly; SameSite=Lax`,
    'Content-Length': 0,
  });
  res.end();
}

async function answer(req, res, reply) {
  if (reply.drop) {
    req.socket.destroy();
    return;
  }
  if (reply.headDelayMs) await sleep(reply.headDelayMs);
  if (req.socket.destroyed) return;
  const body = reply.bodyHex !== undefined ? Buffer.from(reply.bodyHex, 'hex') : Buffer.from(reply.body ?? '', 'utf8');
  res.writeHead(reply.status ?? 200, {
    'Content-Type': 'application/json',
    'Content-Length': body.length,
    ...(reply.headers ?? {}),
  });
  res.flushHeaders();
  if (reply.cutBody) {
    res.write(body.subarray(0, body.length >> 1), () => req.socket.destroy());
    return;
  }
  if (reply.bodyDelayMs) await sleep(reply.bodyDelayMs);
  if (reply.trickleMs) {
    for (const byte of body) {
      if (req.socket.destroyed) return;
      res.write(Buffer.of(byte));
      await sleep(reply.trickleMs);
    }
    res.end();
    return;
  }
  if (!req.socket.destroyed) res.end(body);
}

async function handle(req, res) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const target = req.url;
  const path = target.split('?')[0];
  requests.push({
    method: req.method,
    target,
    path,
    headers: pairs(req.rawHeaders),
    bodyHex: Buffer.concat(chunks).toString('hex'),
  });
  const reply = replies.get(`${req.method} ${path}`);
  if (reply) await answer(req, res, reply);
  else if (req.method === 'GET' && path === HANDOFF_PATH) handoff(res, target);
  else finish(res, 404, {}, '{"error":"not scripted"}');
}

function command(line) {
  const c = JSON.parse(line);
  switch (c.op) {
    case 'reply':
      if (typeof c.path !== 'string' || !c.path.startsWith('/')) throw new Error('reply needs a path');
      replies.set(`${c.method ?? 'POST'} ${c.path}`, c);
      return { ok: true };
    case 'requests':
      return { ok: true, connections, requests };
    case 'reset':
      replies = new Map();
      requests = [];
      connections = 0;
      return { ok: true };
    default:
      throw new Error(`unknown op ${c.op}`);
  }
}

function main() {
  let args;
  let tls;
  try {
    args = parseArgs(process.argv.slice(2));
    tls = { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) };
  } catch (e) {
    emit({ event: 'error', error: e.message });
    process.exit(1);
  }
  const server = https.createServer(tls, (req, res) => {
    handle(req, res).catch((e) => {
      process.stderr.write(`mock_signin_api: ${e.stack}\n`);
      req.socket.destroy();
    });
  });
  server.on('secureConnection', () => { connections += 1; });
  server.on('error', (e) => {
    emit({ event: 'error', error: e.message });
    process.exit(1);
  });
  server.listen(args.port, args.host, () => {
    emit({ event: 'listening', port: server.address().port });
    const input = readline.createInterface({ input: process.stdin });
    input.on('line', (line) => {
      if (!line.trim()) return;
      try {
        emit(command(line));
      } catch (e) {
        emit({ ok: false, error: e.message });
      }
    });
    input.on('close', () => process.exit(0));
  });
}

main();
