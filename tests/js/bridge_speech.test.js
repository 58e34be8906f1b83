'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { fakeWindow, runInPage, settle } = require('./load_bridge.js');

const OWN = 'https://panel.dorvo.test';

// A page with the bridge installed and a page API that records every call.
// `answers` says what tts_available gives: a value, 'reject', 'pending',
// 'throw' (at once) or 'plain' (not a promise).
function speechPage({ answers = true, withApi = true } = {}) {
  const calls = [];
  let release = null;
  const invoke = (cmd, args) => {
    calls.push([cmd, JSON.parse(JSON.stringify(args))]);  // out of the page's realm
    if (cmd !== 'tts_available') return Promise.resolve(null);
    if (answers === 'reject') return Promise.reject('not allowed');
    if (answers === 'throw') throw new Error('boom');
    if (answers === 'plain') return true;
    if (answers === 'pending') return new Promise((resolve) => { release = resolve; });
    return Promise.resolve(answers);
  };
  const win = runInPage(fakeWindow({ invoke: withApi ? invoke : undefined }), {
    __DV_PANEL_URL: 'https://panel.dorvo.test/app/cold-chain',
  });
  assert.equal(win.listeners.length, 1);
  const send = (data, origin = OWN, source = undefined) => win.listeners[0]({ data, origin, source });
  return { win, calls, send, release: (value) => release(value) };
}

const speakCalls = (calls) => calls.filter(([cmd]) => cmd === 'tts_speak').map(([, args]) => args);

test('installs once per document and marks the desktop shell', () => {
  const { win } = speechPage();
  assert.equal(win.__DORVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(win.__DORVO_DESKTOP__, true);
  runInPage(win);  // the init script again, in the same document
  assert.equal(win.listeners.length, 1);
});

test('a speak message is spoken after one availability probe', async () => {
  const { calls, send } = speechPage();
  send({ type: 'dorvo.tts.speak', text: 'سلام', lang: 'fa-IR', rate: 1.5 });
  await settle();
  send({ type: 'dorvo.tts.speak', text: 'again' });
  await settle();
  assert.deepEqual(calls, [
    ['tts_available', {}],
    ['tts_speak', { text: 'سلام', lang: 'fa-IR', rate: 1.5 }],
    ['tts_speak', { text: 'again', lang: 'fa-IR', rate: 1 }],
  ]);
});

test('the text is cut to 400 UTF-16 units, then trimmed', async () => {
  const cases = [
    // [text, spoken text or null for no command at all]
    ['  hello \n', 'hello'],
    ['   \n\t ', null],
    ['', null],
    [42, null],
    [undefined, null],
    ['x'.repeat(500), 'x'.repeat(400)],
    [' '.repeat(2) + 'y'.repeat(498), 'y'.repeat(398)],
    [' '.repeat(400) + 'after the cut', null],
    ['z'.repeat(399) + ' tail', 'z'.repeat(399)],
    ['😀'.repeat(250), '😀'.repeat(200)],
  ];
  for (const [text, spoken] of cases) {
    const { calls, send } = speechPage();
    send({ type: 'dorvo.tts.speak', text });
    await settle();
    if (spoken === null) {
      assert.deepEqual(calls, [], `no call for ${JSON.stringify(text)}`);
    } else {
      assert.deepEqual(speakCalls(calls).map((a) => a.text), [spoken]);
    }
  }
});

test('language and rate take their defaults unless valid', async () => {
  const cases = [
    // [message members, lang sent, rate sent]
    [{}, 'fa-IR', 1],
    [{ lang: 'en-US' }, 'en-US', 1],
    [{ lang: '' }, '', 1],
    [{ lang: 7 }, 'fa-IR', 1],
    [{ rate: 2 }, 'fa-IR', 2],
    [{ rate: 0.5 }, 'fa-IR', 0.5],
    [{ rate: 0 }, 'fa-IR', 1],
    [{ rate: -1 }, 'fa-IR', 1],
    [{ rate: 2.01 }, 'fa-IR', 1],
    [{ rate: '1.5' }, 'fa-IR', 1],
    [{ rate: NaN }, 'fa-IR', 1],
    [{ rate: Infinity }, 'fa-IR', 1],
  ];
  for (const [members, lang, rate] of cases) {
    const { calls, send } = speechPage();
    send({ type: 'dorvo.tts.speak', text: 'hi', ...members });
    await settle();
    assert.deepEqual(speakCalls(calls), [{ text: 'hi', lang, rate }], JSON.stringify(members));
  }
});

test('messages outside the family, or from an untrusted origin, are ignored', async () => {
  const ignored = [
    [{ type: 'dorvo.tts.speak', text: 'hi' }, 'https://evildorvo.test'],
    [{ type: 'dorvo.tts.ping' }, 'https://evil.example'],
    [{ type: 'dorvo.tts.speak', text: 'hi' }, 'null'],
    [{ type: 'dorvo.ttsx.speak', text: 'hi' }, OWN],
    [{ type: 'dorvo.tts', text: 'hi' }, OWN],
    [{ type: 'DORVO.TTS.SPEAK', text: 'hi' }, OWN],
    [{ type: 'dorvo.tts.other' }, OWN],
    [{ type: 5 }, OWN],
    ['dorvo.tts.speak', OWN],
    [null, OWN],
    [undefined, OWN],
  ];
  for (const [data, origin] of ignored) {
    const { win, calls, send } = speechPage();
    send(data, origin);
    await settle();
    assert.deepEqual(calls, [], `${JSON.stringify(data)} from ${origin}`);
    assert.deepEqual(win.posted, []);
  }
  // A subdomain of the platform and localhost are trusted.
  for (const origin of ['https://cdn.dorvo.test', 'http://localhost:3000']) {
    const { calls, send } = speechPage();
    send({ type: 'dorvo.tts.speak', text: 'hi' }, origin);
    await settle();
    assert.equal(speakCalls(calls).length, 1, origin);
  }
});

test('a ping gets a pong only when native speech exists', async () => {
  const source = {
    posted: [],
    postMessage(message, targetOrigin) { this.posted.push({ message: structuredClone(message), targetOrigin }); },
  };
  const yes = speechPage();
  yes.send({ type: 'dorvo.tts.ping' }, 'https://cdn.dorvo.test', source);
  await settle();
  assert.deepEqual(source.posted, [{ message: { type: 'dorvo.tts.pong' }, targetOrigin: 'https://cdn.dorvo.test' }]);

  // Without a source the pong goes to the own window.
  yes.send({ type: 'dorvo.tts.ping' });
  await settle();
  assert.deepEqual(yes.win.posted, [{ message: { type: 'dorvo.tts.pong' }, targetOrigin: OWN }]);

  for (const answers of [false, 'reject', 'throw', 'plain']) {
    const no = speechPage({ answers });
    no.send({ type: 'dorvo.tts.ping' });
    no.send({ type: 'dorvo.tts.ping' });
    await settle();
    assert.deepEqual(no.win.posted, [], String(answers));
    // Probed once, never again in this document.
    assert.deepEqual(no.calls, [['tts_available', {}]], String(answers));
  }
});

test('a source that cannot be posted to is not an error', async () => {
  const { send } = speechPage();
  const closed = { postMessage() { throw new Error('closed'); } };
  send({ type: 'dorvo.tts.ping' }, OWN, closed);
  await settle();
});

test('without the page API there is no native speech and no call', async () => {
  const { win, send } = speechPage({ withApi: false });
  send({ type: 'dorvo.tts.ping' });
  send({ type: 'dorvo.tts.speak', text: 'hi' });
  await settle();
  assert.deepEqual(win.posted, []);
});

test('while the first probe is unanswered, speech counts as missing', async () => {
  const page = speechPage({ answers: 'pending' });
  page.send({ type: 'dorvo.tts.speak', text: 'first' });
  page.send({ type: 'dorvo.tts.speak', text: 'second' });
  page.send({ type: 'dorvo.tts.ping' });
  await settle();
  page.release(true);
  await settle();
  assert.deepEqual(speakCalls(page.calls).map((a) => a.text), ['first']);
  assert.deepEqual(page.win.posted, []);
  assert.equal(page.calls.filter(([cmd]) => cmd === 'tts_available').length, 1);
});

test('stop calls tts_stop only once speech is known to exist', async () => {
  const early = speechPage();
  early.send({ type: 'dorvo.tts.stop' });
  await settle();
  assert.deepEqual(early.calls, [], 'a stop starts no probe');

  early.send({ type: 'dorvo.tts.ping' });
  await settle();
  early.send({ type: 'dorvo.tts.stop' });
  await settle();
  assert.deepEqual(early.calls, [['tts_available', {}], ['tts_stop', {}]]);

  const missing = speechPage({ answers: false });
  missing.send({ type: 'dorvo.tts.ping' });
  await settle();
  missing.send({ type: 'dorvo.tts.stop' });
  await settle();
  assert.deepEqual(missing.calls, [['tts_available', {}]]);
});

test('failures of tts_speak and tts_stop do not reach the page', async () => {
  const calls = [];
  const invoke = (cmd, args) => {
    calls.push(cmd);
    return cmd === 'tts_available' ? Promise.resolve(true) : Promise.reject('no tts backend');
  };
  const win = runInPage(fakeWindow({ invoke }), { __DV_PANEL_URL: 'https://panel.dorvo.test/app/cold-chain' });
  const rejections = [];
  const onRejection = (reason) => rejections.push(reason);
  process.on('unhandledRejection', onRejection);
  win.listeners[0]({ data: { type: 'dorvo.tts.speak', text: 'hi' }, origin: OWN });
  await settle();
  win.listeners[0]({ data: { type: 'dorvo.tts.stop' }, origin: OWN });
  await settle();
  await settle();
  process.off('unhandledRejection', onRejection);
  assert.deepEqual(calls, ['tts_available', 'tts_speak', 'tts_stop']);
  assert.deepEqual(rejections, []);
});

test('probeNativeTts answers the cached value after the first probe', async () => {
  const { createSpeechBridge } = require('./load_bridge.js').loadBridgeModule();
  let count = 0;
  const win = { __DORVO__: { invoke: () => { count += 1; return Promise.resolve('yes'); } } };
  const speech = createSpeechBridge(win);
  assert.equal(await speech.probeNativeTts(), true);  // the truth value of the result
  assert.equal(await speech.probeNativeTts(), true);
  assert.equal(count, 1);
});
