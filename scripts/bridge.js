// Bridge script of the panel windows. It runs at document start in the top
// frame, after the globals __DV_PANEL_URL (and __DV_BOOT_LANG) of the init
// script, and has two independent parts:
//   1. the speech bridge: answers the panel's "dorvo.tts.*" messages through
//      the native speech commands, so the panel needs no change to run here;
//   2. the launcher guard: sends a window that strayed to the platform's
//      launcher page back to its own panel, at most three times in a row.
// Everything is inside one function: the page sees only the globals set on
// window below. Loaded by node (no window), it exports its parts for tests.
(function () {
  'use strict';

  // Filled in by the build from the PLATFORM_DOMAIN setting.
  var PLATFORM_DOMAIN = '@PLATFORM_DOMAIN@'.toLowerCase();

  // Taken now, before any page script can replace them.
  var NativePromise = Promise;
  var NativeURL = URL;
  var parseJson = JSON.parse;
  var writeJson = JSON.stringify;

  // ---- Speech bridge ------------------------------------------------------

  var MAX_TEXT = 400;  // UTF-16 code units
  var DEFAULT_LANG = 'fa-IR';
  var DEFAULT_RATE = 1.0;
  var TTS_PREFIX = 'dorvo.tts.';

  function parseUrl(text) {
    try {
      return new NativeURL(text);
    } catch (e) {
      return null;
    }
  }

  // The document's own origin; any origin on the platform's domain or one of
  // its subdomains; localhost. The serialization "null" of an opaque origin
  // says nothing about who sent the message, so it never counts as equal.
  function isTrustedOrigin(origin, ownOrigin) {
    if (typeof origin !== 'string') return false;
    if (origin !== 'null' && origin === ownOrigin) return true;
    var url = parseUrl(origin);
    if (!url) return false;
    var host = url.hostname;
    if (host === PLATFORM_DOMAIN) return true;
    var suffix = '.' + PLATFORM_DOMAIN;
    if (host.length >= suffix.length && host.slice(-suffix.length) === suffix) return true;
    return host === 'localhost' || host === '127.0.0.1';
  }

  // The framework's page API; nothing when it is missing or throws at once.
  function invokeNative(win, cmd, args) {
    try {
      var api = win.__DORVO__;
      if (!api || typeof api.invoke !== 'function') return undefined;
      return api.invoke(cmd, args);
    } catch (e) {
      return undefined;
    }
  }

  // For the commands whose result nobody waits for: no unhandled rejection.
  function fireAndForget(win, cmd, args) {
    var result = invokeNative(win, cmd, args);
    try {
      if (result && typeof result.then === 'function') result.then(undefined, function () {});
    } catch (e) { /* dropped, like the command's own errors */ }
  }

  // Per-document speech state and its message handler.
  function createSpeechBridge(win) {
    var probed = false;
    var available = false;

    // Asks tts_available once per document; later calls get the last answer,
    // which is false while the first one is still out.
    function probeNativeTts() {
      if (probed) return NativePromise.resolve(available);
      probed = true;
      var pending = invokeNative(win, 'tts_available', {});
      var isThenable = false;
      try {
        isThenable = !!pending && typeof pending.then === 'function';
      } catch (e) { /* a then getter that throws: no thenable */ }
      if (!isThenable) {
        available = false;
        return NativePromise.resolve(false);
      }
      return new NativePromise(function (resolve) {
        try {
          pending.then(function (value) {
            available = !!value;
            resolve(available);
          }, function () {
            available = false;
            resolve(false);
          });
        } catch (e) {
          available = false;
          resolve(false);
        }
      });
    }

    function ownOrigin() {
      try {
        return typeof win.origin === 'string' ? win.origin : win.location.origin;
      } catch (e) {
        return undefined;
      }
    }

    function speak(data) {
      var text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
      if (text === '') return;
      var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
      var rate = (typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2) ? data.rate : DEFAULT_RATE;
      probeNativeTts().then(function (ok) {
        if (ok) fireAndForget(win, 'tts_speak', { text: text, lang: lang, rate: rate });
      });
    }

    function answerPing(event) {
      probeNativeTts().then(function (ok) {
        if (!ok) return;
        try {
          var target = event.source || win;
          target.postMessage({ type: 'dorvo.tts.pong' }, event.origin === 'null' ? '*' : event.origin);
        } catch (e) { /* a closed or unreachable source gets no answer */ }
      });
    }

    function onMessage(event) {
      try {
        var data = event.data;
        if (!data || typeof data !== 'object') return;
        var type = data.type;
        if (typeof type !== 'string' || type.slice(0, TTS_PREFIX.length) !== TTS_PREFIX) return;
        if (!isTrustedOrigin(event.origin, ownOrigin())) return;
        if (type === 'dorvo.tts.speak') speak(data);
        else if (type === 'dorvo.tts.stop') { if (available) fireAndForget(win, 'tts_stop', {}); }
        else if (type === 'dorvo.tts.ping') answerPing(event);
      } catch (e) { /* the bridge never breaks a page */ }
    }

    return { probeNativeTts: probeNativeTts, onMessage: onMessage };
  }

  function installSpeechBridge(win) {
    if (win.__DORVO_DESKTOP_BRIDGE_INSTALLED__ === true) return;
    win.__DORVO_DESKTOP_BRIDGE_INSTALLED__ = true;
    win.__DORVO_DESKTOP__ = true;
    win.addEventListener('message', createSpeechBridge(win).onMessage);
  }

  // ---- Launcher guard -----------------------------------------------------

  // Query keys of the sign-in and hand-off routes: such a page is never bounced.
  var KEEP_PARAMS = Object.freeze(['auth', 'next', 'redirect', 'share', 'dorvo_sso', 'signin', 'login', 'ticket']);
  var LAUNCHER_ENTRY_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  var BROWSER_PANEL = '/app/browser';  // may show any address
  var BOUNCE_KEY = 'dorvo.scope.bounce';
  var BOUNCE_LIMIT = 3;
  var BOUNCE_WINDOW_MS = 15000;
  var FALLBACK_KEY = 'dvb';
  var FALLBACK_LIMIT = 2;

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
  }

  // "/app/" and the next path segment, or '' when the path is not a panel's.
  function ownPanel(path) {
    var match = /^\/app\/([^/]+)/.exec(path);
    return match ? '/app/' + match[1] : '';
  }

  // The address to send the window back to, or '' to leave it alone.
  function scopeTarget(startStr, hereStr, refStr) {
    var start = parseUrl(startStr);
    var here = parseUrl(hereStr);
    if (!start || !here) return '';
    // Another origin is not ours to judge; "null" (opaque) equals nothing.
    if (start.origin === 'null' || start.origin !== here.origin) return '';
    var panel = ownPanel(start.pathname);
    if (panel === '' || panel === BROWSER_PANEL) return '';
    var path = here.pathname;
    if (path === panel || path.slice(0, panel.length + 1) === panel + '/') return '';
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (here.searchParams.has(KEEP_PARAMS[i])) return '';
    }
    if (isLauncherEntry(path)) return start.href;
    if (typeof refStr === 'string' && refStr !== '') {
      // A document reached from the launcher's entry page was chosen by the
      // launcher, whichever panel it names.
      var ref = parseUrl(refStr);
      if (ref && ref.origin === start.origin && isLauncherEntry(ref.pathname)) return start.href;
    }
    return '';
  }

  // Bounces so far by the record in session storage; throws when the storage
  // or the record cannot be read.
  function bounceCount(storedText, now) {
    if (typeof storedText !== 'string' || storedText === '') return 0;
    var record = parseJson(storedText);
    if (record !== null && typeof record === 'object' &&
        typeof record.t === 'number' && now - record.t < BOUNCE_WINDOW_MS &&
        typeof record.n === 'number') {
      return record.n | 0;
    }
    return 0;
  }

  function bounceRecordText(count, now) {
    return writeJson({ n: count, t: now });
  }

  // The count carried in the address when session storage fails.
  function fallbackCount(href) {
    var match = /[?&]dvb=([0-9]+)/.exec(href);
    return match ? (Number(match[1]) | 0) : 0;
  }

  function withFallbackCount(target, count) {
    var url = new NativeURL(target);
    url.searchParams.set(FALLBACK_KEY, String(count));
    return url.href;
  }

  function isTopFrame(win) {
    try {
      return win.top === win;
    } catch (e) {
      return false;
    }
  }

  function readReferrer(win) {
    try {
      var ref = win.document.referrer;
      return typeof ref === 'string' ? ref : '';
    } catch (e) {
      return '';
    }
  }

  function runScopeGuard(win, now) {
    try {
      if (!isTopFrame(win)) return;
      var start = win.__DV_PANEL_URL;
      if (typeof start !== 'string' || start === '') return;
      var here = win.location.href;
      var target = scopeTarget(start, here, readReferrer(win));
      if (target === '') return;
      var time = now();
      try {
        var storage = win.sessionStorage;
        var count = bounceCount(storage.getItem(BOUNCE_KEY), time);
        if (count >= BOUNCE_LIMIT) return;
        storage.setItem(BOUNCE_KEY, bounceRecordText(count + 1, time));
      } catch (e) {
        try {
          var seen = fallbackCount(here);
          if (seen >= FALLBACK_LIMIT) return;
          win.location.replace(withFallbackCount(target, seen + 1));
        } catch (e2) { /* no fallback either: stay */ }
        return;
      }
      win.location.replace(target);
    } catch (e) { /* the guard never breaks a page */ }
  }

  function installScopeGuard(win, now) {
    if (win.__DV_SCOPE_GUARD__ === true) return;
    win.__DV_SCOPE_GUARD__ = true;
    win.__dvScopeTarget = scopeTarget;
    runScopeGuard(win, now);
  }

  // In a page there is always a window; only node, loading the file for its
  // tests, has a module and no window.
  if (typeof window === 'undefined' && typeof module === 'object' && module !== null) {
    module.exports = {
      PLATFORM_DOMAIN: PLATFORM_DOMAIN,
      MAX_TEXT: MAX_TEXT,
      KEEP_PARAMS: KEEP_PARAMS,
      BOUNCE_KEY: BOUNCE_KEY,
      isTrustedOrigin: isTrustedOrigin,
      createSpeechBridge: createSpeechBridge,
      installSpeechBridge: installSpeechBridge,
      isLauncherEntry: isLauncherEntry,
      ownPanel: ownPanel,
      scopeTarget: scopeTarget,
      bounceCount: bounceCount,
      bounceRecordText: bounceRecordText,
      fallbackCount: fallbackCount,
      withFallbackCount: withFallbackCount,
      runScopeGuard: runScopeGuard,
      installScopeGuard: installScopeGuard
    };
    return;
  }

  // Independent parts: a failure of the one leaves the other and the page alone.
  try { installSpeechBridge(window); } catch (e) { /* no speech bridge in this document */ }
  try { installScopeGuard(window, Date.now); } catch (e) { /* no guard in this document */ }
})();
