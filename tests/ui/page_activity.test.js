'use strict';
// Page runs of Activity & diagnostics against the fake shell and the fake local API: the log store
// fed by events and loads, the views, the filters, paging, the fall-back to the command, copying,
// the request strip, the engine output, what renders when, the request queue panel and the
// keyboard over the toolbar and the groups.
const { beforeEach, test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness, VIRTUAL_START_MS } = require('./support/page');
const { coreShell } = require('./support/fake_runtime');
const { sendJson, IDLE_QUEUE } = require('./support/fake_api');

const harness = fileHarness();
const LOGS = '/v1/vellumo/logs';
const QUEUE = '/v1/vellumo/queue';
beforeEach(() => harness.api.reset(harness.origin));

function entry(id, extra = {}) {
  return Object.assign({
    id, timestampMs: VIRTUAL_START_MS - 60000 + id * 10, requestId: `req-${id}`, level: 'info', stage: 'request',
    message: 'POST /v1/chat/completions', model: 'qwen3', stream: true, elapsedMs: null, bytes: null, chunks: null,
    ttftMs: null, contextWindow: null, statusCode: null, metrics: null,
  }, extra);
}

function answerLogs(handler) {
  harness.api.route('GET', LOGS, (req, res) => sendJson(res, 200, handler(req)));
}

async function activityPage(info = {}, spec = {}) {
  const page = await harness.open({ shell: coreShell(info, spec) });
  await page.started();
  await page.page.click('[data-page="logsSection"]');
  await settle(page);
  return page;
}

// Waits for a running log load to end, then lets the coalesced render run.
async function settle(page) {
  await page.waitFor(() => !activityLog.logFetchInFlight);
  await page.advance(250);
}

async function poll(page) {
  await page.advance(2000);
  await settle(page);
}

const groupIds = (page) => page.page.$$eval('#logList details.log-group', (els) => els.map((e) => e.dataset.requestId));
const rawRows = (page) => page.page.$$eval('#logList .log-row', (els) => els.map((e) => Array.from(e.children, (c) => c.textContent)));
const logRequests = () => harness.api.requestsTo(LOGS).map((r) => Object.fromEntries(r.query));

test('the first page, an entry from the event and the poll shown once, and incremental polls', async () => {
  answerLogs(() => [entry(3), entry(1), entry(2)]);
  const page = await activityPage();
  assert.deepEqual(logRequests(), [{ limit: '100' }]);
  assert.deepEqual(await groupIds(page), ['req-3', 'req-2', 'req-1']);
  assert.equal(await page.text('#logCounter'), '3 matching · 3 loaded');
  assert.equal(await page.page.$eval('#loadOlderButton', (b) => b.disabled), true);

  answerLogs(() => [entry(1), entry(2), entry(3), entry(4)]);
  await page.emit('inference-log', entry(4));
  await poll(page);
  assert.deepEqual(logRequests().at(-1), { limit: '100', since: '4' });
  assert.deepEqual(await groupIds(page), ['req-4', 'req-3', 'req-2', 'req-1']);
  assert.equal(await page.text('#logCounter'), '4 matching · 4 loaded');
  assert.equal(await page.text('#logEventCount'), '4 events');
  await page.screenshot('activity-requests');
  page.assertClean();
});

test('after "Clear view" a poll of old entries adds nothing and a new entry shows', async () => {
  answerLogs(() => [entry(1), entry(2)]);
  const page = await activityPage();
  await page.page.click('#logClearButton');
  assert.equal(await page.text('#logList'), 'Waiting for API activity. New requests will appear here.');
  await poll(page);
  assert.deepEqual(logRequests().at(-1), { limit: '100', since: '2' });
  assert.deepEqual(await groupIds(page), []);
  answerLogs(() => [entry(1), entry(2), entry(3)]);
  await poll(page);
  assert.deepEqual(await groupIds(page), ['req-3']);
  await page.emit('inference-log', entry(2));
  await page.advance(250);
  assert.deepEqual(await groupIds(page), ['req-3']);
  page.assertClean();
});

test('"Errors" asks the route with level=error and shows only error rows; a model name matches in any case', async () => {
  const mixed = [entry(1, { level: 'error', stage: 'backend', message: 'Upstream refused' }), entry(2, { model: 'Qwen3-Coder-30B' }), entry(3, { level: 'success', stage: 'response', requestId: '' })];
  answerLogs(() => mixed);
  const page = await activityPage();
  await page.page.click('[data-action="log-view"][data-view="raw"]');
  await page.page.select('#logFilter', 'error');
  await settle(page);
  assert.deepEqual(logRequests().at(-1), { limit: '100', level: 'error' });
  assert.deepEqual((await rawRows(page)).map((r) => r[1]), ['ERROR']);
  assert.equal(await page.text('#logCounter'), '1 matching · 3 loaded');

  await page.page.select('#logFilter', 'all');
  await settle(page);
  await page.page.type('#logSearch', 'QWEN3-coder');
  await page.advance(249);
  assert.equal(logRequests().filter((q) => q.q).length, 0);
  await page.advance(1);
  await settle(page);
  assert.deepEqual(logRequests().at(-1), { limit: '100', q: 'qwen3-coder' });
  assert.deepEqual((await rawRows(page)).map((r) => r[2]), ['req-2']);
  page.assertClean();
});

test('entries without a request id show in the raw view only, as rows of their columns', async () => {
  const page = await activityPage();
  await page.emit('inference-log', entry(1, { requestId: '', stage: 'model_load', message: 'Model ready', model: '', timestampMs: Date.UTC(2025, 0, 15, 9, 29, 1, 7) }));
  await page.emit('inference-log', entry(2, { requestId: undefined, stage: '', level: '', message: 'engine spawned', model: '' }));
  await page.advance(250);
  assert.deepEqual(await groupIds(page), []);
  assert.equal(await page.page.$eval('#logColumns', (el) => el.hidden), true);
  await page.page.click('[data-action="log-view"][data-view="raw"]');
  assert.equal(await page.page.$eval('[data-view="raw"]', (b) => b.getAttribute('aria-pressed')), 'true');
  assert.equal(await page.page.$eval('#logColumns', (el) => el.hidden), false);
  assert.deepEqual(await rawRows(page), [['09:29:01.007', 'INFO', '—', 'model_load', 'Model ready'], ['09:29:00.020', 'INFO', '—', '—', 'engine spawned']]);
  await page.screenshot('activity-raw');
  page.assertClean();
});

test('"Load older" pages back by `before`, the visible limit stops at 500, a short page disables it', async () => {
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => entry(from + i, { requestId: '' }));
  answerLogs((req) => {
    const before = Number(req.query.get('before'));
    if (!before) return range(901, 1000);
    return before > 201 ? range(before - 100, before - 1) : range(171, 200);
  });
  const page = await activityPage();
  assert.equal(await page.page.$eval('#loadOlderButton', (b) => b.disabled), false);
  const limits = [];
  for (let i = 0; i < 6; i++) {
    await page.page.click('#loadOlderButton');
    await settle(page);
    limits.push(await page.text('#logPageLabel'));
  }
  assert.deepEqual(logRequests().filter((q) => !q.since).map((q) => q.before), [undefined, '901', '801', '701', '601', '501', '501']);
  assert.deepEqual(limits, ['Latest 200 events', 'Latest 300 events', 'Latest 400 events', 'Latest 500 events', 'Latest 500 events', 'Latest 500 events']);
  assert.equal(await page.page.$eval('#loadOlderButton', (b) => b.disabled), false);
  assert.equal(await page.text('#logCounter'), '500 matching · 500 loaded');
  await page.page.evaluate(() => {
    activityLog.logEntries = activityLog.logEntries.filter((e) => e.id > 700);
  });
  harness.api.reset(harness.origin);
  answerLogs(() => range(171, 200));
  await page.page.click('#loadOlderButton');
  await settle(page);
  assert.equal(await page.page.$eval('#loadOlderButton', (b) => b.disabled), true);
  page.assertClean();
});

test('a failing route falls back to get_inference_logs, and a failing command to an empty page', async () => {
  harness.api.route('GET', LOGS, (req, res) => sendJson(res, 500, { error: { message: 'log lock failed' } }));
  const page = await activityPage({}, { answers: { get_inference_logs: [entry(7, { level: 'success', stage: 'response' })] } });
  assert.deepEqual(await groupIds(page), ['req-7']);
  assert.equal((await page.callsOf('get_inference_logs')).length, 1);

  harness.api.route('GET', LOGS, (req, res) => sendJson(res, 200, { entries: [] }));
  const failing = await activityPage({}, { errors: { get_inference_logs: 'Inference log lock failed' } });
  assert.equal(await failing.text('#logList'), 'Waiting for API activity. New requests will appear here.');
  assert.equal((await failing.callsOf('get_inference_logs')).length, 1);
  page.dropFailedLoads();
  page.assertClean();
  failing.assertClean();
});

test('"Copy" writes one line per matching entry, then reads "Copied" for 900 ms', async () => {
  const page = await activityPage();
  await page.page.evaluate(() => {
    window.__copied = [];
    navigator.clipboard.writeText = (text) => {
      window.__copied.push(text);
      return Promise.resolve();
    };
  });
  await page.emit('inference-log', entry(1, { timestampMs: Date.UTC(2025, 0, 15, 9, 29, 58, 4), message: 'POST /v1/chat/completions' }));
  await page.emit('inference-log', entry(2, { requestId: 'req-1', timestampMs: Date.UTC(2025, 0, 15, 9, 29, 59, 250), level: 'success', stage: 'response', message: 'Completed', statusCode: 200, elapsedMs: 1250, metrics: { completionTokens: 42, completionTokensPerSecond: 18.04 } }));
  await page.page.click('#logCopyButton');
  await page.waitForText('#logCopyButton', 'Copied');
  assert.deepEqual(await page.page.evaluate(() => window.__copied), [
    '[09:29:58.004] INFO req-1 request — POST /v1/chat/completions | model=qwen3\n' +
    '[09:29:59.250] SUCCESS req-1 response — Completed | model=qwen3 | HTTP 200 | 1250 ms | output 42 tok | 18.0 tok/s',
  ]);
  await page.advance(899);
  assert.equal(await page.text('#logCopyButton'), 'Copied');
  await page.advance(1);
  assert.equal(await page.text('#logCopyButton'), 'Copy');
  // Refused by the clipboard: the document's copy command through a hidden text area.
  await page.page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    document.execCommand = (command) => {
      window.__copied.push(`${command}:${document.querySelector('textarea.copy-buffer').value.split('\n').length}`);
      return true;
    };
  });
  await page.page.click('#logCopyButton');
  await page.waitForText('#logCopyButton', 'Copied');
  assert.equal(await page.page.evaluate(() => window.__copied.at(-1)), 'copy:2');
  assert.equal(await page.page.$$eval('textarea.copy-buffer', (els) => els.length), 0);
  page.assertClean();
});

test('the request strip: the four newest requests with their labels, model, endpoint and figures', async () => {
  const page = await activityPage({}, { answers: {} });
  const events = [
    entry(1, { requestId: 'req-a', stage: 'request' }),
    entry(2, { requestId: 'req-a', level: 'success', stage: 'response', elapsedMs: 3210, ttftMs: 640, metrics: { promptTokens: 800, completionTokens: 64, completionTokensPerSecond: 20.5 } }),
    entry(3, { requestId: 'req-b', stage: 'api', message: 'POST /v1/completions • agent' }),
    entry(4, { requestId: 'req-b', level: 'error', stage: 'backend', model: 'gemma' }),
    entry(5, { requestId: 'req-c', stage: 'request' }),
    entry(6, { requestId: 'req-c', level: 'running', stage: 'prefill' }),
    entry(7, { requestId: 'req-d', stage: 'request', model: '' }),
    entry(8, { requestId: 'req-d', stage: 'queued', model: '' }),
    entry(9, { requestId: 'req-e', stage: 'request' }),
    entry(10, { requestId: 'req-e', level: 'warning', stage: 'client_closed' }),
  ];
  for (const e of events) await page.emit('inference-log', e);
  await page.advance(250);
  const cards = await page.page.$$eval('#requestStrip .strip-card', (els) => els.map((el) => [
    el.querySelector('.strip-request').textContent, el.querySelector('.strip-state').textContent, el.querySelector('.strip-line').textContent,
    Array.from(el.querySelectorAll('.strip-item'), (i) => i.textContent).join(' '), el.className,
  ]));
  assert.deepEqual(cards, [
    ['req-e', 'Delivery unconfirmed', 'qwen3 · /v1/chat/completions', 'waiting for metrics…', 'strip-card is-warning'],
    ['req-d', 'Queued', 'local-model · /v1/chat/completions', 'waiting for metrics…', 'strip-card is-active'],
    ['req-c', 'Prefill', 'qwen3 · /v1/chat/completions', 'waiting for metrics…', 'strip-card is-active'],
    ['req-b', 'Error', 'gemma · /v1/completions', 'waiting for metrics…', 'strip-card is-error'],
  ]);
  assert.equal(await page.text('#logActiveCount'), '1 active');
  assert.equal(await page.page.$eval('#navLogIndicator', (el) => el.classList.contains('is-running')), true);
  await page.page.click('#logClearButton');
  assert.equal(await page.text('#requestStrip'), 'No inference request yet. Requests will appear here as Received → Prefill → Generating → Completed.');
  assert.equal(await page.page.$eval('#navLogIndicator', (el) => el.classList.contains('is-running')), false);
  page.assertClean();
});

test('the engine view: its output, "No engine output yet.", a failure, and the controls it disables', async () => {
  const page = await activityPage({}, { answers: { get_engine_log_tail: '' } });
  await page.page.click('#engineLogButton');
  await page.waitForText('#engineLogOutput', 'No engine output yet.');
  assert.deepEqual((await page.callsOf('get_engine_log_tail')).map((c) => c.args), [{ lines: 300 }]);
  const controls = () => page.page.evaluate(() => ['logFilter', 'logSearch', 'logPauseButton', 'logClearButton'].map((id) => document.getElementById(id).disabled)
    .concat([document.getElementById('logList').hidden, document.getElementById('engineLogOutput').hidden, document.getElementById('engineLogButton').textContent]));
  assert.deepEqual(await controls(), [true, true, true, true, true, false, 'API log']);
  await page.shell('setAnswer', 'get_engine_log_tail', 'srv  load_model: loading model\nsrv  update_slots: all slots are idle');
  await page.advance(1500);
  await page.waitForText('#engineLogOutput', 'srv  load_model: loading model\nsrv  update_slots: all slots are idle');
  await page.screenshot('activity-engine-log');
  await page.shell('setError', 'get_engine_log_tail', 'Cannot open llama-server log: Permission denied');
  await page.advance(1500);
  await page.waitForText('#engineLogOutput', 'Cannot read engine log: Cannot open llama-server log: Permission denied');
  // The engine view reads on in another workspace; no log load runs meanwhile.
  const loads = logRequests().length;
  await page.page.click('[data-page="chatSection"]');
  await page.advance(3000);
  assert.equal((await page.callsOf('get_engine_log_tail')).length, 5);
  assert.equal(logRequests().length, loads);
  await page.page.click('[data-page="logsSection"]');
  await settle(page);
  await page.page.click('#engineLogButton');
  assert.deepEqual(await controls(), [false, false, false, false, false, true, 'Engine log']);
  page.assertClean();
});

test('texts from the core go in as text: a message of markup shows as such, with no policy violation', async () => {
  const page = await activityPage();
  const markup = '<img src="http://10.0.0.1/x.png" onerror="document.title=1"><script>document.title=2</script><b>bold</b>';
  await page.emit('inference-log', entry(1, { message: markup, model: '<i>m</i>' }));
  await page.advance(250);
  assert.equal(await page.text('#logList .log-group .log-message'), markup);
  assert.equal(await page.page.$$eval('#logList img, #logList script, #logList b, #requestStrip i', (els) => els.length), 0);
  await page.page.click('#logList summary');
  await page.waitFor(() => document.querySelectorAll('#logList .log-group-rows .log-row').length === 1);
  assert.equal(await page.page.evaluate(() => document.title), 'Vellumo');
  page.assertClean();
});

test('nothing renders while paused, in another workspace or hidden; entries are stored meanwhile', async () => {
  const page = await activityPage();
  await page.page.click('#logPauseButton');
  assert.deepEqual([await page.text('#logPauseButton'), await page.text('#logLiveBadge')], ['Resume', 'PAUSED']);
  await page.emit('inference-log', entry(1));
  await page.advance(2500);
  assert.deepEqual(await groupIds(page), []);
  assert.equal(logRequests().length, 1);
  await page.page.click('#logPauseButton');
  await settle(page);
  assert.deepEqual(await groupIds(page), ['req-1']);
  assert.deepEqual(logRequests().at(-1), { limit: '100', since: '1' });
  assert.equal(await page.text('#logLiveBadge'), 'LIVE');

  await page.page.click('[data-page="chatSection"]');
  await page.emit('inference-log', entry(2));
  await page.advance(2500);
  assert.equal(await page.page.evaluate(() => [activityLog.logEntries.length, document.querySelectorAll('#logList details').length].join()), '2,1');
  await page.page.click('[data-page="logsSection"]');
  assert.deepEqual(await groupIds(page), ['req-2', 'req-1']);

  // A group's timeline is built when it is first opened, and stays open across renders.
  assert.equal(await page.page.$$eval('#logList .log-group-rows', (els) => els.length), 0);
  await page.page.click('#logList details[data-request-id="req-1"] summary');
  await page.waitFor(() => document.querySelectorAll('#logList .log-group-rows').length === 1);
  await page.emit('inference-log', entry(3, { requestId: 'req-1', stage: 'queued' }));
  await page.advance(250);
  assert.equal(await page.page.$eval('#logList details[data-request-id="req-1"]', (d) => [d.open, d.querySelectorAll('.log-row').length].join()), 'true,2');

  await page.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  });
  await page.emit('inference-log', entry(4));
  await page.advance(2500);
  assert.equal(await page.page.$$eval('#logList details', (els) => els.length), 2);
  page.assertClean();
});

const SNAPSHOT = Object.assign({}, IDLE_QUEUE, {
  active: 1, capacity: 1, pending: 2, maxPending: 16, averageServiceSeconds: null,
  activeRequests: [{ requestId: 'req-10', source: '127.0.0.1', client: 'hermes', elapsedMs: 61500, state: 'running', canCancel: true }],
  requests: [
    { source: '127.0.0.1', requestId: 'req-11', position: 1, waitingMs: 4200, estimatedWaitSeconds: null, priority: 'interactive' },
    { source: '', requestId: 'req/12', position: 2, waitingMs: 900, estimatedWaitSeconds: 30, priority: '' },
  ],
});

function answerQueue(snapshot) {
  harness.api.route('GET', QUEUE, (req, res) => sendJson(res, 200, snapshot));
}

const queueItems = (page) => page.page.$$eval('#queueItems li', (els) => els.map((li) => Array.from(li.children, (c) => c.textContent).join(' | ')));

// Runs step and waits until the queue list it causes is drawn: a click meant for the next list
// would otherwise land on a row that is being replaced.
async function redrawnQueue(page, step) {
  await page.page.$eval('#queueItems li', (li) => {
    li.dataset.old = 'true';
  });
  await step();
  await page.waitFor(() => !document.querySelector('#queueItems li[data-old]'));
}

test('the queue: its labels, caption and items; no average gives the ETA note; canCancel false disables', async () => {
  answerQueue(SNAPSHOT);
  const page = await activityPage();
  await page.waitForText('#queueCapacity', 'Active 1 / 1');
  assert.equal(await page.text('#queuePending'), 'Pending 2 / 16');
  assert.equal(await page.page.$eval('#queueCapacity', (el) => el.title), 'Client attribution is diagnostic; it is not an authentication identity.');
  assert.ok((await page.text('#queueCaption')).includes(' · running generation has a separate lifetime · ETA available after 3 completed requests · Sources: none'));
  assert.deepEqual(await queueItems(page), [
    'Active | req-10 | hermes | 61s | Cancel active',
    '#1 | req-11 | 127.0.0.1 | interactive | 4.2s waiting | Cancel',
    '#2 | req/12 | unknown | legacy | 0.9s waiting · ETA ~30s | Cancel',
  ]);
  assert.equal(await page.page.$eval('[data-action="cancel-active-request"]', (b) => [b.disabled, b.title].join()), 'false,Cancel only this active request; keep the model loaded.');
  await page.screenshot('activity-queue');

  answerQueue(Object.assign({}, SNAPSHOT, { averageServiceSeconds: 9, requests: [], activeRequests: [Object.assign({}, SNAPSHOT.activeRequests[0], { canCancel: false, state: 'draining' })] }));
  await page.advance(1500);
  await page.waitFor(() => document.getElementById('queueItems').textContent.includes('Draining'));
  assert.deepEqual(await queueItems(page), ['Draining native slot | req-10 | hermes | 61s | Draining…', 'No waiting requests']);
  assert.equal(await page.page.$eval('[data-action="cancel-active-request"]', (b) => b.disabled), true);
  assert.ok((await page.text('#queueCaption')).includes(' · avg service 9s · Sources: none · Source-limited: 0 · Queue-full: 0'));
  page.assertClean();
});

test('the queue: a withdrawal by DELETE, its 409 in the tooltip, a declined and a confirmed stop', async () => {
  answerQueue(SNAPSHOT);
  harness.api.route('DELETE', '/v1/vellumo/queue/req%2F12', (req, res) => sendJson(res, 409, { request_id: 'req/12', cancelled: false, message: 'This request is not pending.' }));
  harness.api.route('DELETE', '/v1/vellumo/queue/req-11', (req, res) => sendJson(res, 200, { request_id: 'req-11', cancelled: true }));
  const page = await activityPage({}, { answers: { cancel_active_inference: null } });
  await page.waitForText('#queueCapacity', 'Active 1 / 1');
  const dialogs = [];
  let accept = false;
  page.page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    if (accept) await dialog.accept();
    else await dialog.dismiss();
  });

  await page.page.click('[data-action="withdraw-queued-request"][data-request-id="req/12"]');
  await page.waitFor(() => document.querySelector('[data-request-id="req/12"]').title.includes('HTTP 409'));
  assert.equal(await page.page.$eval('[data-request-id="req/12"]', (b) => [b.title, b.disabled].join()), 'Request can no longer be cancelled (HTTP 409),false');
  // The tooltip stays across the next refresh.
  await redrawnQueue(page, () => page.advance(1500));
  assert.equal(await page.page.$eval('[data-request-id="req/12"]', (b) => b.title), 'Request can no longer be cancelled (HTTP 409)');

  const refreshes = harness.api.requestsTo(QUEUE).length;
  await redrawnQueue(page, () => page.page.click('[data-action="withdraw-queued-request"][data-request-id="req-11"]'));
  assert.equal(harness.api.requestsTo('/v1/vellumo/queue/req-11').length, 1);
  assert.ok(harness.api.requestsTo(QUEUE).length > refreshes);

  await page.page.click('[data-action="cancel-active-request"]');
  assert.deepEqual(dialogs, ['Cancel hermes request req-10?']);
  assert.equal((await page.callsOf('cancel_active_inference')).length, 0);
  assert.equal(await page.page.$eval('[data-action="cancel-active-request"]', (b) => b.disabled), false);

  accept = true;
  // A stop that went through refreshes the queue at once.
  await redrawnQueue(page, () => page.page.click('[data-action="cancel-active-request"]'));
  assert.deepEqual((await page.callsOf('cancel_active_inference')).map((c) => c.args), [{ requestId: 'req-10' }]);

  await page.shell('setError', 'cancel_active_inference', 'Request no longer active or already draining');
  await page.page.click('[data-action="cancel-active-request"]');
  await page.waitFor(() => document.querySelector('[data-action="cancel-active-request"]').title === 'Request no longer active or already draining');
  assert.equal(await page.page.$eval('[data-action="cancel-active-request"]', (b) => b.disabled), false);
  page.dropFailedLoads();
  page.assertClean();
});

test('the queue: an external backend sends nothing; a failed refresh shows the unavailable texts', async () => {
  const external = await activityPage({ backend: { mode: 'external', baseUrl: 'http://10.0.0.5/v1', model: 'Hermes-3' } }, { answers: { test_backend: 'Connected' } });
  await external.advance(3000);
  assert.deepEqual([await external.text('#queueCapacity'), await external.text('#queuePending'), await external.text('#queueItems')],
    ['External backend', 'Queue managed externally', '']);
  assert.equal(harness.api.requestsTo(QUEUE).length, 0);
  external.assertClean();

  harness.api.route('GET', QUEUE, (req, res) => sendJson(res, 404, { error: { message: 'No route' } }));
  const failed = await activityPage();
  await failed.waitForText('#queueCapacity', 'Queue unavailable');
  assert.deepEqual([await failed.text('#queuePending'), await queueItems(failed)], ['—', ['Queue API not available in this runtime version']]);
  answerQueue(SNAPSHOT);
  await failed.advance(1500);
  await failed.waitForText('#queueCapacity', 'Active 1 / 1');
  // Only while the workspace is shown.
  await failed.page.click('[data-page="chatSection"]');
  const count = harness.api.requestsTo(QUEUE).length;
  await failed.advance(4500);
  assert.equal(harness.api.requestsTo(QUEUE).length, count);
  failed.dropFailedLoads();
  failed.assertClean();
});

test('the keyboard: the filter, the search, the toolbar and the request groups by Tab, Enter and Space', async () => {
  answerLogs(() => [entry(1, { level: 'error', stage: 'backend' }), entry(2)]);
  const page = await activityPage();
  const focused = () => page.page.evaluate(() => {
    const el = document.activeElement;
    return el.id || el.dataset.view || el.tagName.toLowerCase();
  });
  await page.page.focus('#logFilter');
  const order = [];
  for (let i = 0; i < 9; i++) {
    await page.page.keyboard.press('Tab');
    order.push(await focused());
  }
  assert.deepEqual(order, ['logSearch', 'logAutoScrollSwitch', 'engineLogButton', 'logPauseButton', 'logCopyButton', 'logClearButton', 'requests', 'raw', 'summary']);

  await page.page.focus('#logFilter');
  await page.page.keyboard.press('End');
  await settle(page);
  assert.deepEqual(logRequests().at(-1), { limit: '100', level: 'error' });
  assert.deepEqual(await groupIds(page), ['req-1']);
  await page.page.keyboard.press('Home');
  await settle(page);

  await page.page.focus('#logSearch');
  await page.page.keyboard.type('REQ-2');
  await page.advance(250);
  await settle(page);
  assert.deepEqual(logRequests().at(-1), { limit: '100', q: 'req-2' });
  assert.deepEqual(await groupIds(page), ['req-2']);
  for (let i = 0; i < 5; i++) await page.page.keyboard.press('Backspace');
  await page.advance(500);
  await settle(page);

  await page.page.focus('#logAutoScrollSwitch');
  await page.page.keyboard.press('Space');
  assert.equal(await page.page.$eval('#logAutoScrollSwitch', (b) => b.getAttribute('aria-checked')), 'false');
  await page.page.focus('#logPauseButton');
  await page.page.keyboard.press('Enter');
  assert.equal(await page.page.$eval('#logPauseButton', (b) => [b.textContent, b.getAttribute('aria-pressed')].join()), 'Resume,true');
  await page.page.keyboard.press('Space');
  await settle(page);
  assert.equal(await page.text('#logPauseButton'), 'Pause');
  await page.page.focus('[data-view="raw"]');
  await page.page.keyboard.press('Space');
  assert.equal((await rawRows(page)).length, 2);
  await page.page.focus('[data-view="requests"]');
  await page.page.keyboard.press('Enter');

  await page.page.focus('#logList summary');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.querySelector('#logList details').open && document.querySelectorAll('#logList .log-group-rows .log-row').length === 1);
  await page.page.keyboard.press('Space');
  await page.waitFor(() => !document.querySelector('#logList details').open);
  await page.page.focus('#engineLogButton');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => !document.getElementById('engineLogOutput').hidden);
  assert.equal(await page.page.$eval('#engineLogButton', (b) => b.getAttribute('aria-pressed')), 'true');
  page.assertClean();
});
