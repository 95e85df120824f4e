'use strict';
// The page in the real window with the test engine: the workspace and the settings record kept
// across a restart of the application, a load started by the core's command followed through
// its progress frames to the running status, and a prompt sent with Enter answered by the
// engine through the local API, streamed into the Chat workspace.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, tinyModel, localLoadArgs } = require('./support/window');

// The engine loads for a while, so that the core sends progress frames before "ready"; its first
// answer streams Thai text, every later one fails.
const ANSWER = 'สวัสดีครับ ยินดีต้อนรับสู่ Vellumo';
const SCENARIO = {
  loading_ms: 3000,
  answers: [
    { pieces: ['สวัสดี', 'ครับ ', 'ยินดีต้อนรับ', 'สู่ Vellumo'], chunk_delay_ms: 50 },
    { status: 500, body: '{"error":{"code":500,"message":"Scripted failure","type":"server_error"}}' },
  ],
};

let app;
let scenarioFolder;

before(async () => {
  scenarioFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-scenario-'));
  const scenario = path.join(scenarioFolder, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify(SCENARIO));
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE },
    env: { FAKE_LLAMA_SERVER_SCENARIO: scenario },
  });
});

after(async () => {
  if (app) {
    await app.screenshot('window_chat').catch(() => {});
    await app.close();
  }
  fs.rmSync(scenarioFolder, { recursive: true, force: true });
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const dotKind = () => app.page.$eval('#sidebarStatusDot',
  (el) => ['ok', 'warn', 'bad'].find((kind) => el.classList.contains(`is-${kind}`)));
const started = () => app.page.waitForFunction(
  () => document.getElementById('appVersionText').textContent.startsWith('v0.'), { polling: 100 });

// No policy violation, and no console error but the browser's reports of the failed loads a test
// causes on purpose (`failedLoads`).
async function assertClean(failedLoads = []) {
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors,
    failedLoads.map((status) => `Failed to load resource: the server responded with a status of ${status}`));
}

test('the workspace and the settings record survive a restart of the application', async () => {
  await started();
  await app.page.click('.nav-item[data-page="runtimeSection"]');
  await app.page.select('#parallelSelect', '2');
  const before = await app.page.evaluate(() => JSON.parse(localStorage.getItem('vellumo.settings.v2')));
  assert.equal(before.parallelSlots, 2);
  await assertClean();

  await app.restart();
  await started();
  const after = await app.page.evaluate(() => ({
    workspace: localStorage.getItem('vellumo.activeWorkspace.v1'),
    current: document.querySelector('.nav-item[aria-current="page"]').dataset.page,
    hidden: ['runtimeSection', 'chatSection'].map((id) => document.getElementById(id).getAttribute('aria-hidden')),
    slots: document.getElementById('parallelSelect').value,
    record: JSON.parse(localStorage.getItem('vellumo.settings.v2')),
  }));
  assert.deepEqual(
    { workspace: after.workspace, current: after.current, hidden: after.hidden, slots: after.slots },
    { workspace: 'runtimeSection', current: 'runtimeSection', hidden: [null, 'true'], slots: '2' });
  // The context is the one field the core's engine choice gives at every start.
  assert.deepEqual({ ...after.record, context: null }, { ...before, context: null });
  await app.page.select('#parallelSelect', '1');
  await app.page.click('.nav-item[data-page="chatSection"]');
  await assertClean();
});

test('a load by the core command drives the load display to the running status, and Enter streams the answer', async () => {
  await started();
  await app.page.waitForFunction(
    () => document.getElementById('sidebarStatusDot').classList.contains('is-warn'), { polling: 100 });
  assert.equal(await text('#chatStatusText'), await text('#sidebarStatusText'));
  await app.screenshot('window_chat_empty');

  // The page keeps every progress frame it is sent and every text its load display shows.
  await app.page.evaluate(async () => {
    window.frames_ = [];
    window.shown_ = [];
    await vellumoShell.listen('runtime-progress', (frame) => window.frames_.push(frame));
    new MutationObserver(() => window.shown_.push(document.getElementById('loadProgressText').textContent))
      .observe(document.getElementById('loadProgressText'), { childList: true, characterData: true, subtree: true });
  });
  await app.page.evaluate((args) => {
    window.load_ = vellumoShell.invoke('start_local_model', args)
      .then((value) => ({ value }), (error) => ({ error }));
  }, localLoadArgs(tinyModel(app.scratch)));
  // The load display sits in the Model library.
  await app.page.click('.nav-item[data-page="modelsSection"]');
  await app.page.waitForFunction(
    () => document.getElementById('loadProgress').classList.contains('is-active'), { polling: 50 });
  await app.screenshot('window_models_loading');
  const loaded = await app.page.evaluate(() => window.load_);
  assert.match(loaded.value ?? loaded.error, /^Model loaded\./);

  await app.page.waitForFunction(
    () => !document.getElementById('loadProgress').classList.contains('is-active'), { polling: 100 });
  const { frames, shown } = await app.page.evaluate(() => ({ frames: window.frames_, shown: window.shown_ }));
  assert.ok(frames.length >= 2, JSON.stringify(frames));
  const frameText = (frame) => (frame.detail ? `${frame.stage} — ${frame.detail}` : String(frame.stage));
  assert.deepEqual([...new Set(shown)], [...new Set(frames.map(frameText))]);
  assert.match(frameText(frames.at(-1)), /ready/i);
  assert.notEqual(await text('#turboFitBadge'), 'LOADING');
  await app.page.click('.nav-item[data-page="chatSection"]');

  // The status follows at the next runtime-info refresh.
  await app.page.waitForFunction(
    () => document.getElementById('chatStatusText').textContent.startsWith('Model running · Auto · '),
    { polling: 200, timeout: 60_000 });
  assert.equal(await dotKind(), 'ok');
  assert.match(await text('#chatStatusText'), /^Model running · Auto · (เหตุการณ์ล่าสุด|ไม่มีเหตุการณ์)/);
  await app.screenshot('window_status_ok');

  await app.page.focus('#promptInput');
  await app.page.keyboard.type('Hello');
  await app.page.keyboard.press('Enter');
  await app.page.waitForFunction(
    () => document.querySelectorAll('.message.user').length === 1 &&
      !document.querySelector('.bubble.is-pending') &&
      document.getElementById('chatStatusText').textContent === 'Ready',
    { polling: 100 }).catch(async (error) => {
    const seen = await app.page.evaluate(() => ({
      bubbles: [...document.querySelectorAll('.message .bubble')].map((e) => e.textContent),
      status: document.getElementById('chatStatusText').textContent,
    }));
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  const bubbles = await app.page.$$eval('.message .bubble', (els) => els.map((e) => e.textContent));
  assert.deepEqual(bubbles.slice(-2), ['Hello', ANSWER]);
  assert.deepEqual(await app.page.evaluate(() => state.messages),
    [{ role: 'user', content: 'Hello' }, { role: 'assistant', content: ANSWER }]);
  await app.screenshot('window_chat_answered');

  // The engine's next answer fails: the page reports the inference failure.
  await app.page.keyboard.type('Again');
  await app.page.keyboard.press('Enter');
  await app.page.waitForFunction(
    () => document.getElementById('chatStatusText').textContent === 'Inference failed', { polling: 100 });
  assert.equal(await dotKind(), 'bad');
  assert.match((await app.page.$$eval('.message .bubble', (els) => els.map((e) => e.textContent))).at(-1),
    /^Inference error: /);
  await app.screenshot('window_status_bad');
  await assertClean(['500 (Internal Server Error)']);
});
