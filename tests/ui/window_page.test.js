'use strict';
// The real window's page as the shell serves it from the embedded files: under the content
// security policy the build wrote, with one hash per script of ui/; every file of ui/ byte for
// byte; unknown paths answered with the page; connections only where the policy lets them go.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { RunningWindow, PAGE_ORIGIN, freePort } = require('./support/window');
const { uiFiles, expectedPolicy, servedFile } = require('./support/window_files');

const policyFile = process.env.VELLUMO_PAGE_POLICY_FILE;
let app;

before(async () => {
  app = await RunningWindow.start();
});

after(async () => {
  if (!app) return;
  await app.screenshot('window_page').catch(() => {});
  await app.close();
});

// What the page gets when it asks for `path` of its own origin: the status, the content type
// and the bytes. (Qt 6.4 admits no fetch() on a custom scheme; XMLHttpRequest it does.)
function fetchFromPage(path) {
  return app.page.evaluate((target) => new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', target);
    request.responseType = 'arraybuffer';
    request.onerror = () => reject(new Error(`${target} was not served`));
    request.onload = () => {
      const bytes = new Uint8Array(request.response);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      resolve({ status: request.status, type: request.getResponseHeader('content-type'), base64: btoa(binary) });
    };
    request.send();
  }), path);
}

test('the document carries the policy the build wrote, which has one hash per script of ui/', async () => {
  const policy = fs.readFileSync(policyFile, 'utf8');
  assert.equal(policy, expectedPolicy());
  const meta = await app.page.evaluate(() => {
    const first = document.head.firstElementChild;
    return { tag: first.tagName, equiv: first.httpEquiv, content: first.content };
  });
  assert.deepEqual(meta, { tag: 'META', equiv: 'Content-Security-Policy', content: policy });
  assert.equal(app.page.url(), `${PAGE_ORIGIN}/index.html`);
});

test('every file of ui/ is served byte for byte, also with a trailing slash', async () => {
  const policy = fs.readFileSync(policyFile, 'utf8');
  for (const name of uiFiles()) {
    const expected = servedFile(name, policy).toString('base64');
    for (const path of [`/${name}`, `/${name}/`]) {
      const served = await fetchFromPage(path);
      assert.equal(served.status, 200, path);
      assert.equal(served.base64, expected, path);
    }
  }
});

test('the page answers the root and any path without a file', async () => {
  const page = servedFile('index.html', fs.readFileSync(policyFile, 'utf8')).toString('base64');
  for (const path of ['/', '/settings', '/models/library']) {
    const served = await fetchFromPage(path);
    assert.equal(served.type, 'text/html', path);
    assert.equal(served.base64, page, path);
  }
});

test('the page loads without a policy violation and reaches the local API', async () => {
  // Without an engine the health answer is 503; that it answers at all is the point.
  const health = await app.page.evaluate(() => fetch('http://127.0.0.1:11435/health').then(
    (response) => response.status, (error) => String(error)));
  assert.equal(typeof health, 'number', health);
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors.filter((text) => /Content Security Policy/i.test(text)), []);
});

test('a fetch to a host the policy does not name fails and reaches nothing', async () => {
  let connections = 0;
  const elsewhere = net.createServer((socket) => {
    connections += 1;
    socket.destroy();
  });
  const port = await freePort();
  await new Promise((resolve) => elsewhere.listen(port, '127.0.0.1', resolve));
  try {
    const url = `http://127.0.0.1:${port}/probe`;
    const outcome = await app.page.evaluate(
      (target) => fetch(target).then(() => 'loaded', () => 'refused'), url);
    assert.equal(outcome, 'refused');
    assert.deepEqual(await app.violations(), [{ directive: 'connect-src', blocked: url }]);
    assert.equal(connections, 0);
  } finally {
    await new Promise((resolve) => elsewhere.close(resolve));
  }
});
