'use strict';
// Activity & diagnostics and the live inference monitor in the real window, the test engine as
// llama-server with a slow prefill: chats from the Chat workspace followed on the request strip,
// in their request group and on the monitor, the engine's own output, and the request queue with
// one request generating on the engine's one slot while a second one waits: the waiting one
// withdrawn, the running one stopped through the confirmation, the model still loaded.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { RunningWindow, LOCAL_ROUTE, tinyModel, localLoadArgs } = require('./support/window');

const API = 'http://127.0.0.1:11435/v1';
// 2048 prompt tokens take 6 s, reported by the engine log in four steps; then six pieces stream
// 400 ms apart. The third answer generates for a long time, until it is stopped.
const SLOW_PREFILL = { pieces: ['Slow ', 'prefill ', 'answer ', 'from ', 'the ', 'engine'], first_token_delay_ms: 6000, chunk_delay_ms: 400 };
const LONG_GENERATION = { pieces: Array.from({ length: 600 }, (_, i) => `w${i} `), chunk_delay_ms: 200 };
const SCENARIO = { input_tokens: 2048, answers: [SLOW_PREFILL, SLOW_PREFILL, LONG_GENERATION] };

let app;

before(async () => {
  app = await RunningWindow.start({ appData: { 'backend-route.json': LOCAL_ROUTE }, engineScenario: SCENARIO });
  await app.page.waitForFunction(
    () => document.getElementById('appVersionText').textContent.startsWith('v0.'), { polling: 100 });
  const loaded = await app.page.evaluate((args) => vellumoShell.invoke('start_local_model', args)
    .then((value) => ({ value }), (error) => ({ error })), localLoadArgs(tinyModel(app.scratch)));
  assert.match(loaded.value ?? loaded.error, /^Model loaded\./);
  // The composer sends once the page's runtime-info refresh has seen the model running.
  await app.page.waitForFunction(
    () => document.getElementById('chatStatusText').textContent.startsWith('Model running · '),
    { polling: 200, timeout: 60_000 });
  // The texts the strip's cards and the monitor's stage word show, as the user sees them.
  await app.page.evaluate(() => {
    window.seen_ = { strip: [], monitor: [] };
    const follow = (id, list, read) => new MutationObserver(() => {
      const text = read(document.getElementById(id));
      if (window.seen_[list].at(-1) !== text) window.seen_[list].push(text);
    }).observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    follow('requestStrip', 'strip', (el) => {
      const card = el.querySelector('.strip-card');
      return card ? `${card.querySelector('.strip-request').textContent} ${card.querySelector('.strip-state').textContent}` : '';
    });
    follow('monitorStage', 'monitor', (el) => el.textContent);
  });
});

after(async () => {
  if (app) {
    await app.screenshot('window_activity').catch(() => {});
    await app.close();
  }
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const show = (workspace) => app.page.click(`.nav-item[data-page="${workspace}"]`);
const seen = (list) => app.page.evaluate((name) => window.seen_[name], list);
const waitFor = (fn, arg) => app.page.waitForFunction(fn, { polling: 100, timeout: 60_000 }, arg);

async function assertClean() {
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
}

// Sends `prompt` with Enter from the Chat workspace; answers the request id the core gave it.
async function chatFromComposer(prompt) {
  const known = await app.page.evaluate(() => activityLog.logCursor);
  await show('chatSection');
  await app.page.focus('#promptInput');
  await app.page.keyboard.type(prompt);
  await app.page.keyboard.press('Enter');
  const handle = await waitFor((after) => {
    const entry = activityLog.logEntries.find((e) => e.id > after && e.stage === 'request');
    return entry && entry.requestId;
  }, known);
  return handle.jsonValue();
}

// The chat's answer is in its bubble. The status line's "Ready" is not waited for: the page's
// runtime refresh replaces it with the engine's own line within ten seconds.
async function chatDone() {
  await waitFor(() => document.querySelectorAll('.message.assistant .bubble').length > 0 &&
    !document.querySelector('.bubble.is-pending'));
  const bubbles = await app.page.$$eval('.message.assistant .bubble', (els) => els.map((el) => el.textContent));
  assert.equal(bubbles.at(-1).trim(), SLOW_PREFILL.pieces.join('').trim());
}

test('a slow-prefill chat moves through the strip, its request group and the monitor, and the engine log shows its lines', async () => {
  const first = await chatFromComposer('Hello');
  await show('logsSection');
  await waitFor((id) => document.querySelector('#requestStrip .strip-request')?.textContent === id, first);
  await app.screenshot('window_activity_prefill');
  await waitFor((id) => document.querySelector('#requestStrip .strip-card').textContent.includes('Completed') &&
    document.querySelector('#requestStrip .strip-request').textContent === id, first);
  // The labels in the order of the request's life. The strip shows what it rendered: the core
  // logs the engine's answer header ("backend") at once for a stream, so "Backend responding"
  // holds through the prefill, and the stages before it pass within a render period.
  const labels = (await seen('strip')).filter((item) => item.startsWith(`${first} `)).map((item) => item.slice(first.length + 1));
  const life = ['Received', 'Executing prompt', 'Prefill', 'Backend responding', 'Responding', 'Completed'];
  assert.deepEqual(labels.filter((label) => life.includes(label)), labels);
  assert.deepEqual(labels.map((label) => life.indexOf(label)), labels.map((label) => life.indexOf(label)).sort((a, b) => a - b));
  assert.deepEqual(labels.slice(-3), ['Backend responding', 'Responding', 'Completed']);
  await chatDone();

  // Its group lists every stage of the request, oldest first.
  const group = `#logList details[data-request-id="${first}"]`;
  await app.page.click(`${group} > summary`);
  const stages = await app.page.$$eval(`${group} .log-group-rows .log-stage`, (els) => els.map((el) => el.textContent));
  for (const stage of ['request', 'execute', 'prefill', 'backend', 'generation', 'response']) {
    assert.ok(stages.includes(stage), `${stage} in ${stages}`);
  }
  assert.equal(await app.page.$eval(`${group} .log-group-head .log-level`, (el) => el.textContent), 'SUCCESS');
  await app.screenshot('window_activity_requests');
  await app.page.click('.log-views [data-view="raw"]');
  await waitFor(() => document.querySelectorAll('#logList .log-row').length > 0 && !document.getElementById('logColumns').hidden);
  await app.screenshot('window_activity_raw');
  await app.page.click('.log-views [data-view="requests"]');

  // The engine's own output: the prompt's progress and the timings of the chat.
  await app.page.click('#engineLogButton');
  await waitFor(() => /prompt processing, n_tokens = 2048, progress = 1\.000000/.test(document.getElementById('engineLogOutput').textContent));
  assert.equal(await text('#engineLogButton'), 'API log');
  assert.match(await text('#engineLogOutput'), /prompt eval time = +6000\.00 ms \/ +2048 tokens/);
  await app.screenshot('window_activity_engine_log');
  await app.page.click('#engineLogButton');

  // The second chat followed on the monitor of the Model library.
  const second = await chatFromComposer('Hello again');
  await show('modelsSection');
  await waitFor(() => /^Prefill \d+\.\d% · [\d,]+ tokens evaluated$/.test(document.getElementById('monitorCaption').textContent));
  await app.screenshot('window_monitor_prefill');
  await waitFor(() => document.getElementById('monitorStage').textContent === 'Generating');
  await app.screenshot('window_monitor_generating');
  await waitFor(() => document.getElementById('monitorStage').textContent === 'Completed');
  assert.equal(await text('#monitorRequest'), second);
  await app.screenshot('window_monitor_completed');
  const words = await seen('monitor');
  const run = words.slice(words.lastIndexOf('Prefill'));
  assert.deepEqual(run, ['Prefill', 'Generating', 'Completed']);
  await chatDone();
  await assertClean();
});

// A streamed chat of a client of the API; answers the whole stream once it ends.
function clientChat(content) {
  return fetch(`${API}/chat/completions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ model: 'tiny model.gguf', stream: true, messages: [{ role: 'user', content }] }),
  }).then(async (response) => ({ status: response.status, body: await response.text() }));
}

const queueItems = () => app.page.$$eval('#queueItems .queue-item', (items) => items.map((item) => ({
  kind: item.classList.contains('is-active') ? 'active' : item.classList.contains('is-waiting') ? 'waiting' : 'note',
  phase: item.querySelector('.queue-phase')?.textContent ?? null,
  request: item.querySelector('.queue-request')?.textContent ?? null,
  button: item.querySelector('button')?.textContent ?? null,
})));

// The queue's list is rebuilt at every refresh: the button is found and clicked in one step.
const clickQueueButton = (kind) => app.page.evaluate(
  (className) => document.querySelector(`#queueItems .queue-item.${className} button`).click(), kind);

test('the queue lists the running and the waiting request; Cancel withdraws the waiting one, Cancel active stops the running one and keeps the model', async () => {
  await show('logsSection');
  const running = clientChat('A long answer, please');
  await waitFor(() => document.querySelector('#queueItems .queue-item.is-active'));
  const waiting = clientChat('Me next');
  await waitFor(() => document.querySelector('#queueItems .queue-item.is-waiting'));
  const items = await queueItems();
  assert.deepEqual(items.map(({ kind, phase, button }) => ({ kind, phase, button })), [
    { kind: 'active', phase: 'Active', button: 'Cancel active' },
    { kind: 'waiting', phase: null, button: 'Cancel' },
  ]);
  assert.equal(await text('#queueCapacity'), 'Active 1 / 1');
  assert.match(await text('#queuePending'), /^Pending 1 \/ \d+$/);
  await app.screenshot('window_queue_active_waiting');
  const [activeId, waitingId] = items.map((item) => item.request);

  await clickQueueButton('is-waiting');
  const withdrawn = await waiting;
  assert.deepEqual(withdrawn, {
    status: 410,
    body: '{"error":{"message":"Queued request cancelled before inference started.","type":"vellumo_error"}}',
  });
  await waitFor(() => !document.querySelector('#queueItems .queue-item.is-waiting') &&
    document.getElementById('queueItems').textContent.includes('No waiting requests'));
  await waitFor((id) => activityLog.logEntries.some((e) => e.requestId === id &&
    e.message === 'Pending request cancelled before generation; running requests are unaffected'), waitingId);
  await app.page.click('.log-views [data-view="raw"]');
  await waitFor(() => [...document.querySelectorAll('#logList .log-row .log-message')]
    .some((el) => el.textContent.startsWith('Pending request cancelled before generation; running requests are unaffected')));
  await app.page.click('.log-views [data-view="requests"]');

  // The stop asks first. Qt hands DevTools the dialog's opening but not its answer
  // (Page.handleJavaScriptDialog never returns), so the page's confirmation is answered here.
  await app.page.evaluate(() => {
    window.confirmations_ = [];
    window.confirm = (message) => window.confirmations_.push(message) > 0;
  });
  await clickQueueButton('is-active');
  assert.deepEqual(await app.page.evaluate(() => window.confirmations_), [`Cancel other request ${activeId}?`]);
  const stopped = await running;
  assert.equal(stopped.status, 200);
  assert.doesNotMatch(stopped.body, /w599 /);
  await waitFor(() => !document.querySelector('#queueItems .queue-item.is-active'));
  const info = await app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));
  assert.equal(info.modelReady, true);
  await assertClean();
});
