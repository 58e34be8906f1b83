'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridgeModule, TEST_DOMAIN } = require('./load_bridge.js');

const bridge = loadBridgeModule();
const OWN = 'https://panel.dorvo.test';

test('the module sees the platform domain it was built with', () => {
  assert.equal(bridge.PLATFORM_DOMAIN, TEST_DOMAIN);
});

test('isTrustedOrigin follows the host-name rules', () => {
  const cases = [
    // [origin, own origin, trusted]
    [OWN, OWN, true],
    ['https://other.example', 'https://other.example', true],  // the document's own origin, whatever it is
    ['https://dorvo.test', OWN, true],
    ['https://a.dorvo.test', OWN, true],
    ['https://a.b.c.dorvo.test', OWN, true],
    ['http://dorvo.test:8080', OWN, true],  // scheme and port are not looked at
    ['wss://x.dorvo.test', OWN, true],
    ['http://localhost', OWN, true],
    ['http://localhost:5173', OWN, true],
    ['https://127.0.0.1:8443', OWN, true],
    ['https://evildorvo.test', OWN, false],  // the domain's letters without the full stop
    ['https://dorvo.test.evil.example', OWN, false],
    ['https://dorvo.testx', OWN, false],
    ['https://127.0.0.2', OWN, false],
    ['https://localhost.example', OWN, false],
    ['https://evil.example', OWN, false],
    ['null', OWN, false],
    ['null', 'null', false],  // two opaque origins are not the same origin
    ['', OWN, false],
    ['not an origin', OWN, false],
    [undefined, OWN, false],
    [42, OWN, false],
  ];
  for (const [origin, own, trusted] of cases) {
    assert.equal(bridge.isTrustedOrigin(origin, own), trusted, `${String(origin)} from ${own}`);
  }
});
