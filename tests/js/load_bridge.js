// Loads scripts/bridge.js for the tests, with a fixed platform domain in place
// of the build's setting, either as a module (its parts, no window) or as the
// page runs it (in a fake window of our own).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const BRIDGE_PATH = path.join(__dirname, '..', '..', 'scripts', 'bridge.js');
const TEST_DOMAIN = 'dorvo.test';

function bridgeSource() {
  const source = fs.readFileSync(BRIDGE_PATH, 'utf8');
  if (!source.includes('@PLATFORM_DOMAIN@')) throw new Error('bridge.js lost its domain placeholder');
  return source.replaceAll('@PLATFORM_DOMAIN@', TEST_DOMAIN);
}

function loadBridgeModule() {
  const module = { exports: {} };
  vm.runInThisContext('(function (module) {' + bridgeSource() + '\n})', { filename: BRIDGE_PATH })(module);
  return module.exports;
}

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem(key) { return items.has(key) ? items.get(key) : null; },
    setItem(key, value) { items.set(key, String(value)); },
  };
}

// A window as the bridge sees it: location, referrer, session storage, top,
// message listeners, postMessage and the framework's page API.
function fakeWindow({
  href = 'https://panel.dorvo.test/app/cold-chain',
  referrer = '',
  topFrame = true,
  storage = memoryStorage(),
  invoke,
} = {}) {
  const win = {
    listeners: [],
    replaced: [],
    posted: [],
    addEventListener(type, listener) { if (type === 'message') this.listeners.push(listener); },
    // Cloned as the browser does, which also brings it into our realm.
    postMessage(message, targetOrigin) { this.posted.push({ message: structuredClone(message), targetOrigin }); },
    location: {
      href,
      origin: new URL(href).origin,
      replace(url) { win.replaced.push(url); },
    },
    document: { referrer },
  };
  if (typeof storage === 'function') {
    Object.defineProperty(win, 'sessionStorage', { get: storage });
  } else {
    win.sessionStorage = storage;
  }
  win.top = topFrame ? win : {};
  if (invoke) win.__DORVO__ = { invoke };
  return win;
}

// Runs the whole bridge script in `win` as the page would, after the globals
// that the init script sets.
function runInPage(win, globals = {}) {
  Object.assign(win, globals);
  win.window = win;
  win.URL = URL;
  const context = vm.isContext(win) ? win : vm.createContext(win);
  vm.runInContext(bridgeSource(), context, { filename: BRIDGE_PATH });
  return win;
}

// Lets promise callbacks of the bridge run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

module.exports = { TEST_DOMAIN, loadBridgeModule, fakeWindow, memoryStorage, runInPage, settle };
