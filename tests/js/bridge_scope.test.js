'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridgeModule, fakeWindow, memoryStorage, runInPage } = require('./load_bridge.js');

const bridge = loadBridgeModule();
const HOST = 'https://panel.dorvo.test';
const START = HOST + '/app/cold-chain?standalone=1&sv=1.0.0.2';
const KEY = 'dorvo.scope.bounce';

test('KEEP_PARAMS are the sign-in and hand-off keys, in order, and fixed', () => {
  assert.deepEqual([...bridge.KEEP_PARAMS],
    ['auth', 'next', 'redirect', 'share', 'dorvo_sso', 'signin', 'login', 'ticket']);
  assert.ok(Object.isFrozen(bridge.KEEP_PARAMS));
});

test('scopeTarget sends launcher pages back to the start address', () => {
  const cases = [
    // [current address, referrer, result: START, '' or another text]
    [HOST + '/', '', START],
    [HOST, '', START],
    [HOST + '/index.html', '', START],
    [HOST + '/index.htm', '', START],
    [HOST + '/home', '', START],
    [HOST + '/?utm=1#top', '', START],
    [HOST + '/home/', '', ''],
    [HOST + '/HOME', '', ''],
    [HOST + '/index.php', '', ''],
    // On its own panel, or below it.
    [HOST + '/app/cold-chain', '', ''],
    [HOST + '/app/cold-chain?x=1', HOST + '/', ''],
    [HOST + '/app/cold-chain/', HOST + '/', ''],
    [HOST + '/app/cold-chain/devices/7', HOST + '/', ''],
    // Only the panel's letters: bounced when the launcher sent it there.
    [HOST + '/app/cold-chainx', '', ''],
    [HOST + '/app/cold-chainx', HOST + '/', START],
    [HOST + '/app/cold-chain.old', HOST + '/home', START],
    [HOST + '/app/other', HOST + '/index.html', START],
    [HOST + '/app/other', '', ''],
    [HOST + '/app/other', HOST + '/app/cold-chain', ''],
    [HOST + '/app/other', 'https://other.dorvo.test/', ''],
    [HOST + '/app/other', 'not a url', ''],
    // Sign-in and hand-off routes stay, with any value.
    [HOST + '/?auth=1', '', ''],
    [HOST + '/?next=%2Fapp%2Fx', '', ''],
    [HOST + '/?login', '', ''],
    [HOST + '/?a=1&dorvo_sso=', '', ''],
    [HOST + '/home?redirect=x', '', ''],
    [HOST + '/api/sso/session?ticket=abc&next=%2Fapp%2Fcold-chain', HOST + '/', ''],
    [HOST + '/?authx=1', '', START],
    [HOST + '/?AUTH=1', '', START],
    // Another origin is not the guard's to judge.
    ['https://other.dorvo.test/', '', ''],
    [HOST + ':8443/', '', ''],
    ['http://panel.dorvo.test/', '', ''],
    ['not a url', '', ''],
  ];
  for (const key of bridge.KEEP_PARAMS) cases.push([HOST + '/?' + key + '=v', '', '']);
  for (const [here, referrer, expected] of cases) {
    assert.equal(bridge.scopeTarget(START, here, referrer), expected, `${here} from ${referrer || '-'}`);
  }
});

test('scopeTarget leaves every page alone for a start that is not a panel page', () => {
  const starts = [
    HOST + '/app/browser',
    HOST + '/app/browser/?u=x',
    HOST + '/app/',
    HOST + '/app//x',
    HOST + '/apps/cold-chain',
    HOST + '/',
    'not a url',
    'about:blank',
  ];
  for (const start of starts) {
    assert.equal(bridge.scopeTarget(start, HOST + '/', ''), '', start);
    assert.equal(bridge.scopeTarget(start, HOST + '/app/x', HOST + '/'), '', start);
  }
});

test('scopeTarget gives the start address as the URL parser writes it', () => {
  assert.equal(bridge.scopeTarget('HTTPS://Panel.Dorvo.Test/app/cold-chain', HOST + '/', ''),
    HOST + '/app/cold-chain');
  assert.equal(bridge.scopeTarget(HOST + '/app/a b', HOST + '/', ''), HOST + '/app/a%20b');
});

// The guard with a clock of our own.
function guard({ here = HOST + '/', storage = memoryStorage(), now = 1000, globals, ...rest } = {}) {
  const win = fakeWindow({ href: here, storage, ...rest });
  Object.assign(win, { __DV_PANEL_URL: START }, globals);
  bridge.runScopeGuard(win, () => now);
  return win;
}

test('the guard bounces and writes the record, n first, compact', () => {
  const storage = memoryStorage();
  const win = guard({ storage, now: 1700000000000 });
  assert.deepEqual(win.replaced, [START]);
  assert.equal(storage.items.get(KEY), '{"n":1,"t":1700000000000}');
});

test('three bounces within 15 s allow no fourth; after 15 s the count starts again', () => {
  const storage = memoryStorage();
  const bounces = [];
  for (const now of [0, 5000, 10000, 24999]) bounces.push(guard({ storage, now }).replaced.length);
  assert.deepEqual(bounces, [1, 1, 1, 0]);
  assert.equal(storage.items.get(KEY), '{"n":3,"t":10000}', 'a stop writes nothing');

  assert.deepEqual(guard({ storage, now: 25000 }).replaced, [START]);
  assert.equal(storage.items.get(KEY), '{"n":1,"t":25000}');
});

test('the stored record counts only when it is a recent object with numbers', () => {
  const now = 100000;
  const cases = [
    // [stored text, record written after the bounce, or null for no bounce]
    ['{"n":2,"t":99000}', '{"n":3,"t":100000}'],
    ['{"t":99000,"n":2}', '{"n":3,"t":100000}'],
    ['{"n":3,"t":99000}', null],
    ['{"n":2.9,"t":99000}', '{"n":3,"t":100000}'],
    ['{"n":-5,"t":99000}', '{"n":-4,"t":100000}'],
    ['{"n":4294967297,"t":99000}', '{"n":2,"t":100000}'],  // n as a 32-bit integer: 1
    ['{"n":7,"t":200000}', null],                          // a t in the future counts too
    ['{"n":7,"t":85000}', '{"n":1,"t":100000}'],            // exactly 15 s ago: expired
    ['{"n":7,"t":85001}', null],
    ['{"n":"7","t":99000}', '{"n":1,"t":100000}'],
    ['{"n":7,"t":"99000"}', '{"n":1,"t":100000}'],
    ['{"n":7}', '{"n":1,"t":100000}'],
    ['null', '{"n":1,"t":100000}'],
    ['[7]', '{"n":1,"t":100000}'],
    ['5', '{"n":1,"t":100000}'],
    ['', '{"n":1,"t":100000}'],
  ];
  for (const [stored, written] of cases) {
    const storage = memoryStorage({ [KEY]: stored });
    const win = guard({ storage, now });
    assert.deepEqual(win.replaced, written === null ? [] : [START], stored);
    assert.equal(storage.items.get(KEY), written === null ? stored : written, stored);
  }
});

test('when session storage fails, the count travels in the address as dvb', () => {
  const refusing = () => { throw new Error('SecurityError'); };
  const throwingGet = { getItem() { throw new Error('denied'); }, setItem() {} };
  const full = { getItem() { return null; }, setItem() { throw new Error('QuotaExceededError'); } };
  const notJson = memoryStorage({ [KEY]: '{oops' });
  const withDvb = (n) => START + '&dvb=' + n;
  const cases = [
    // [storage, current address, bounced to (or null)]
    [refusing, HOST + '/', withDvb(1)],
    [throwingGet, HOST + '/', withDvb(1)],
    [full, HOST + '/', withDvb(1)],
    [notJson, HOST + '/', withDvb(1)],
    [null, HOST + '/', withDvb(1)],  // no session storage at all
    [refusing, HOST + '/?dvb=1', withDvb(2)],
    [refusing, HOST + '/?dvb=2', null],
    [refusing, HOST + '/?dvb=02', null],
    [refusing, HOST + '/?x=1&dvb=1', withDvb(2)],
    [refusing, HOST + '/#a&dvb=5', null],            // the fragment counts
    [refusing, HOST + '/?mydvb=5', withDvb(1)],      // not directly after ? or &
    [refusing, HOST + '/?dvb=&dvb=1', withDvb(2)],   // the first place with a digit
    [refusing, HOST + '/?dvb=x', withDvb(1)],
  ];
  for (const [storage, here, expected] of cases) {
    const win = guard({ storage, here });
    assert.deepEqual(win.replaced, expected === null ? [] : [expected], here);
  }
});

test('the dvb fall-back sets the first dvb pair of the target', () => {
  assert.equal(bridge.withFallbackCount(HOST + '/app/x?dvb=1&a=b&dvb=9', 2), HOST + '/app/x?dvb=2&a=b');
  assert.equal(bridge.withFallbackCount(HOST + '/app/x', 1), HOST + '/app/x?dvb=1');
  assert.equal(bridge.withFallbackCount(HOST + '/app/x?q=a b', 1), HOST + '/app/x?q=a+b&dvb=1');
});

test('the guard does nothing in a child frame or without a panel address', () => {
  const quiet = [
    { topFrame: false },
    { globals: { __DV_PANEL_URL: '' } },
    { globals: { __DV_PANEL_URL: undefined } },
    { globals: { __DV_PANEL_URL: 42 } },
    { here: HOST + '/app/cold-chain' },
  ];
  for (const options of quiet) {
    const storage = memoryStorage();
    const win = guard({ storage, ...options });
    assert.deepEqual(win.replaced, [], JSON.stringify(options));
    assert.equal(storage.items.size, 0);
  }
});

test('an unreadable referrer counts as none and a failing navigation stays inside', () => {
  const win = fakeWindow({ href: HOST + '/app/other' });
  Object.defineProperty(win.document, 'referrer', { get() { throw new Error('no'); } });
  win.__DV_PANEL_URL = START;
  bridge.runScopeGuard(win, () => 0);
  assert.deepEqual(win.replaced, []);

  const failing = fakeWindow({ href: HOST + '/' });
  failing.__DV_PANEL_URL = START;
  failing.location.replace = () => { throw new Error('blocked'); };
  assert.doesNotThrow(() => bridge.runScopeGuard(failing, () => 0));
});

test('in the page, the guard runs once per document and exposes __dvScopeTarget', () => {
  const storage = memoryStorage();
  const win = runInPage(fakeWindow({ href: HOST + '/', storage }), { __DV_PANEL_URL: START });
  assert.equal(win.__DV_SCOPE_GUARD__, true);
  assert.equal(win.__dvScopeTarget(START, HOST + '/home', ''), START);
  assert.deepEqual(win.replaced, [START]);
  assert.equal(JSON.parse(storage.items.get(KEY)).n, 1);

  runInPage(win);  // the init script again, in the same document
  assert.deepEqual(win.replaced, [START]);
  assert.equal(JSON.parse(storage.items.get(KEY)).n, 1);
});

test('in the page, a child frame and the hand-off address are left alone', () => {
  const frame = runInPage(fakeWindow({ href: HOST + '/', topFrame: false }), { __DV_PANEL_URL: START });
  assert.deepEqual(frame.replaced, []);

  const handoff = HOST + '/api/sso/session?ticket=t1&next=%2Fapp%2Fcold-chain';
  const main = runInPage(fakeWindow({ href: handoff, referrer: HOST + '/' }), { __DV_PANEL_URL: START });
  assert.deepEqual(main.replaced, []);
});

test('in the page, the guard runs even when the speech bridge cannot install', () => {
  const win = fakeWindow({ href: HOST + '/' });
  win.addEventListener = () => { throw new Error('no events here'); };
  runInPage(win, { __DV_PANEL_URL: START });
  assert.deepEqual(win.replaced, [START]);
});
