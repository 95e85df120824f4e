'use strict';
// The backend connection dialog in the real window: "OpenAI / Hermes" pointed at a second test
// engine with an API key connects through the core's connection test; the key reaches the
// engine but neither the saved route nor the page's record, and a reloaded page shows only the
// core's mask.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, freePort } = require('./support/window');

const KEY = 'sk-test';
const MASK = '********';

let app;
let folder;
let backend;
let backendUrl;

// The second test engine, as an OpenAI-compatible backend of its own that requires the key.
async function startBackend() {
  const port = await freePort();
  const child = spawn(process.env.VELLUMO_FAKE_ENGINE, [
    '--port', String(port), '--api-key', KEY, '--record', path.join(folder, 'backend-requests.jsonl'),
    '--exit-on-stdin-eof',
  ], { stdio: ['pipe', 'ignore', 'inherit'] });
  return { child, url: `http://127.0.0.1:${port}/v1` };
}

function backendRequests() {
  const text = fs.readFileSync(path.join(folder, 'backend-requests.jsonl'), 'utf8');
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-backend-'));
  ({ child: backend, url: backendUrl } = await startBackend());
  app = await RunningWindow.start({ appData: { 'backend-route.json': LOCAL_ROUTE } });
});

after(async () => {
  if (app) await app.close();
  if (backend) {
    backend.stdin.end();
    backend.kill('SIGTERM');
  }
  fs.rmSync(folder, { recursive: true, force: true });
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const value = (selector) => app.page.$eval(selector, (el) => el.value);
const started = () => app.page.waitForFunction(
  () => document.getElementById('appVersionText').textContent.startsWith('v0.') &&
    document.getElementById('chatStatusText').textContent !== 'Backend not connected', { polling: 100 });

async function openDialog() {
  await started();
  await app.page.click('.nav-item[data-page="runtimeSection"]');
  await app.page.click('#apiSettingsButton');
  await app.page.waitForFunction(() => !document.getElementById('apiModal').hidden, { polling: 50 });
}

async function typeInto(selector, typed) {
  await app.page.$eval(selector, (el) => { el.value = ''; });
  await app.page.type(selector, typed);
}

test('"OpenAI / Hermes" with a key connects to the second engine; the key is stored by the core alone', async () => {
  await openDialog();
  await app.page.click('[data-mode="external"]');
  await typeInto('#backendBaseUrlInput', backendUrl);
  await typeInto('#backendApiKeyInput', KEY);
  await typeInto('#backendModelInput', 'hermes-test');
  await app.screenshot('window_dialog_external');
  await app.page.click('#saveBackendButton');
  await app.page.waitForFunction(() => document.getElementById('chatStatusText').textContent === 'Backend connected',
    { polling: 100, timeout: 60_000 }).catch(async (error) => {
    throw new Error(`${error.message}: the result reads "${await text('#backendResult')}"`);
  });
  assert.equal(await text('#backendResult'), `Connected: ${backendUrl}`);
  const models = backendRequests().filter((request) => request.target === '/v1/models');
  assert.ok(models.length > 0, 'the engine was not asked');
  const authorization = Object.entries(models.at(-1).headers).find(([name]) => name.toLowerCase() === 'authorization');
  assert.deepEqual(authorization && authorization[1], `Bearer ${KEY}`);

  const route = fs.readFileSync(path.join(app.localAppData, 'Vellumo', 'backend-route.json'), 'utf8');
  assert.equal(JSON.parse(route).mode, 'external');
  assert.equal(route.includes(KEY), false, route);
  const record = await app.page.evaluate(() => localStorage.getItem('vellumo.settings.v2'));
  assert.equal(JSON.parse(record).backendMode, 'external');
  assert.equal(record.includes(KEY), false, record);
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});

test('after a reload the key field shows the mask; the dialog in a local mode', async () => {
  await app.page.reload({ waitUntil: 'load' });
  await openDialog();
  assert.equal(await value('#backendApiKeyInput'), MASK);
  assert.equal(await value('#backendBaseUrlInput'), backendUrl);
  await app.page.click('[data-mode="local"]');
  assert.equal(await text('#backendResult'), 'Local GGUF uses llama-server.exe');
  assert.equal(await app.page.$eval('#localBackendFields', (el) => el.hidden), false);
  await app.screenshot('window_dialog_local');
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});
