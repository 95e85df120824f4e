'use strict';
// The activity log's rules under node: VellumoActivity from ui/activity-log-core.js, and the
// Activity workspace's and the request queue's texts from ui/app.js. Local times read UTC.
process.env.TZ = 'UTC';
const test = require('node:test');
const assert = require('node:assert/strict');
const activity = require('../../ui/activity-log-core.js');
const app = require('../../ui/app.js');

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const MINUTE = 60 * 1000;
const entry = (id, extra = {}) => Object.assign({ id, timestampMs: NOW - 1000, requestId: 'req-1', level: 'info', stage: 'request', message: '' }, extra);
const ids = (list) => list.map((e) => e.id);

test('mergeEntries: progress compaction, replacement by id, unusable ids and the cap', () => {
  const prefills = Array.from({ length: 10 }, (_, i) => entry(i + 1, { level: 'running', stage: 'prefill' }));
  const generation = entry(11, { level: 'running', stage: 'generation' });
  const otherRequest = entry(12, { level: 'running', stage: 'prefill', requestId: 'req-2' });
  const cases = [
    ['ten running prefills of one request keep the newest beside the generation entry', [], [...prefills, generation, otherRequest], undefined, [10, 11, 12]],
    ['a finished prefill entry is not progress and stays', [entry(1, { level: 'info', stage: 'prefill' })], [entry(2, { level: 'running', stage: 'prefill' })], undefined, [1, 2]],
    ['progress without a request id is not compacted', [], [entry(1, { level: 'running', stage: 'prefill', requestId: '' }), entry(2, { level: 'running', stage: 'prefill', requestId: '' })], undefined, [1, 2]],
    ['ids that are not finite numbers are dropped', [entry(NaN), entry(Infinity)], [entry(null), entry('7'), entry(undefined), entry(3), null], undefined, [3]],
    ['the result is ascending whatever the order given', [entry(9)], [entry(2), entry(5)], undefined, [2, 5, 9]],
    ['a cap keeps the last entries', [], Array.from({ length: 8 }, (_, i) => entry(i + 1)), 3, [6, 7, 8]],
    ['a cap below one keeps one', [], [entry(1), entry(2)], 0.4, [2]],
  ];
  for (const [name, existing, incoming, cap, expected] of cases) {
    assert.deepEqual(ids(activity.mergeEntries(existing, incoming, cap)), expected, name);
  }
  const many = Array.from({ length: 600 }, (_, i) => entry(i + 1));
  for (const cap of [0, undefined, 'ten', NaN]) {
    assert.deepEqual(ids(activity.mergeEntries([], many, cap)), ids(many.slice(-500)), `cap ${cap}`);
  }
  const replaced = activity.mergeEntries([entry(4, { message: 'old' })], [entry(4, { message: 'new' })]);
  assert.equal(replaced[0].message, 'new');
});

test('appendEntry gives what mergeEntries gives for each newer entry, and null for any other', () => {
  const stages = [['request', 'info'], ['prefill', 'running'], ['generation', 'running'], ['prefill', 'info'], ['response', 'success']];
  let seed = 7;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (const cap of [5, 500]) {
    let merged = [];
    let appended = [];
    let id = 0;
    for (let i = 0; i < 400; i++) {
      id += 1 + next(3);
      const [stage, level] = stages[next(stages.length)];
      const e = entry(id, { requestId: ['req-1', 'req-2', 'req-3', ''][next(4)], stage, level });
      merged = activity.mergeEntries(merged, [e], cap);
      const step = activity.appendEntry(appended, e, cap);
      const kept = new Set(ids(step.entries));
      assert.deepEqual(ids(step.removed).filter((gone) => kept.has(gone)), []);
      assert.equal(step.entries.length + step.removed.length, appended.length + 1);
      appended = step.entries;
      assert.deepEqual(ids(appended), ids(merged), `cap ${cap}, entry ${i}`);
    }
  }
  const list = [entry(4), entry(9)];
  for (const e of [entry(9), entry(5), entry(NaN), null]) assert.equal(activity.appendEntry(list, e), null);
  assert.deepEqual(ids(list), [4, 9]);
});

test('visibleEvents keeps the last entries; a limit of 0 or not a number means 100', () => {
  const list = Array.from({ length: 150 }, (_, i) => entry(i + 1));
  for (const [limit, count, firstId] of [[10, 10, 141], [0, 100, 51], [undefined, 100, 51], ['x', 100, 51], [500, 150, 1]]) {
    const shown = activity.visibleEvents(list, limit);
    assert.equal(shown.length, count, String(limit));
    assert.equal(shown[0].id, firstId, String(limit));
  }
});

test('logQueryUrl: trailing slashes go, empty values are skipped, the order stays, no "?" without parameters', () => {
  const cases = [
    ['http://127.0.0.1:11435/v1', {}, 'http://127.0.0.1:11435/v1/vellumo/logs'],
    ['http://127.0.0.1:11435/v1//', { level: '', q: null, before: undefined }, 'http://127.0.0.1:11435/v1/vellumo/logs'],
    ['http://127.0.0.1:11435/v1/', { limit: 100, since: 42, level: 'error', q: 'Qwen 3 & co' }, 'http://127.0.0.1:11435/v1/vellumo/logs?limit=100&since=42&level=error&q=Qwen%203%20%26%20co'],
    ['http://h/v1', { q: 'a', limit: 0 }, 'http://h/v1/vellumo/logs?q=a&limit=0'],
  ];
  for (const [base, params, url] of cases) assert.equal(activity.logQueryUrl(base, params), url);
});

test('groupRequests: groups ordered by their latest id, entries ascending, without request ids skipped', () => {
  const list = [entry(1, { requestId: 'a' }), entry(2, { requestId: 'b' }), entry(3, { requestId: '' }), entry(6, { requestId: 'a' }), entry(4, { requestId: 'c' }), entry(5, { requestId: 'b' })];
  const groups = activity.groupRequests(list);
  assert.deepEqual(groups.map((g) => [g.id, ids(g.entries), g.latest.id]), [['a', [1, 6], 6], ['b', [2, 5], 5], ['c', [4], 4]]);
  assert.deepEqual(activity.groupRequests(list, 2).map((g) => g.id), ['a', 'b']);
  assert.deepEqual(activity.groupRequests(list, 0).map((g) => g.id), ['a', 'b', 'c']);
  const sameId = activity.groupRequests([entry(7, { message: 'first' }), entry(7, { message: 'second' })]);
  assert.equal(sameId[0].latest.message, 'second');
});

test('groupRequests: the engine\'s last progress report after the outcome does not replace it', () => {
  const progress = (id, stage = 'generation') => entry(id, { level: 'running', stage });
  const cases = [
    ['a generation report after success', [entry(1), entry(2, { level: 'success', stage: 'response' }), progress(3)], 2],
    ['a prefill report after an error', [entry(1), entry(2, { level: 'error', stage: 'backend' }), progress(3, 'prefill')], 2],
    ['a report after a cancellation', [entry(1), entry(2, { level: 'warning', stage: 'cancelled' }), progress(3)], 2],
    ['a report before the outcome', [entry(1), progress(2), entry(3, { level: 'success', stage: 'response' })], 3],
    ['an entry that is not a report after the outcome', [entry(1, { level: 'success', stage: 'response' }), entry(2, { stage: 'dequeued' }), progress(3)], 3],
    ['a running entry of another stage after the outcome', [entry(1, { level: 'success', stage: 'response' }), entry(2, { level: 'running', stage: 'execute' })], 2],
  ];
  for (const [name, list, latest] of cases) {
    const [group] = activity.groupRequests(list);
    assert.deepEqual([group.latest.id, ids(group.entries)], [latest, ids(list)], name);
  }
});

test('monitorRequest: the executing request before a newer queued one, else the queued one, else the newest', () => {
  const prefilling = [entry(1, { requestId: 'r1' }), entry(2, { requestId: 'r1', level: 'running', stage: 'prefill' })];
  const cases = [
    ['nothing', [], null],
    ['a newer request waits', [...prefilling, entry(3, { requestId: 'r2', level: 'info', stage: 'queued' })], 'r1'],
    ['a draining request holds the engine', [entry(1, { requestId: 'r1', stage: 'native_drain', level: 'warning' }), entry(2, { requestId: 'r2', stage: 'queued' })], 'r1'],
    ['only queued and finished ones', [entry(1, { requestId: 'r1', stage: 'queued' }), entry(2, { requestId: 'r2', stage: 'response', level: 'success' })], 'r1'],
    ['only finished ones', [entry(1, { requestId: 'r1', stage: 'response', level: 'success' }), entry(2, { requestId: 'r2', stage: 'cancelled', level: 'warning' })], 'r2'],
  ];
  for (const [name, list, id] of cases) {
    const chosen = activity.monitorRequest(list);
    assert.equal(chosen ? chosen.id : null, id, name);
  }
  const chosen = activity.monitorRequest([...prefilling, entry(3, { requestId: 'r2', stage: 'queued' })]);
  assert.deepEqual([chosen.first.id, chosen.last.id, ids(chosen.entries)], [1, 2, [1, 2]]);
});

test('activeRequestCount: running or draining with a warning, stamped in the last 15 minutes', () => {
  const at = (id, rid, ageMs, extra = {}) => entry(id, Object.assign({ requestId: rid, level: 'running', stage: 'generation', timestampMs: NOW - ageMs }, extra));
  const cases = [
    [[at(1, 'a', 1000)], 1],
    [[at(1, 'a', 16 * MINUTE)], 0],
    [[at(1, 'a', 15 * MINUTE)], 1],
    [[at(1, 'a', -5000)], 0],
    [[at(1, 'a', 1000, { timestampMs: 0 })], 0],
    [[at(1, 'a', 1000, { stage: 'native_drain', level: 'warning' })], 1],
    [[at(1, 'a', 1000), at(2, 'a', 500, { level: 'success', stage: 'response' })], 0],
    [[at(1, 'a', 1000, { level: 'success', stage: 'response' }), at(2, 'a', 500)], 0],
    [[at(1, 'a', 1000), at(2, 'b', 16 * MINUTE), at(3, 'c', 2000)], 2],
  ];
  for (const [list, count] of cases) assert.equal(activity.activeRequestCount(list, NOW), count, JSON.stringify(list));
});

test('clearViewCursor and shouldPollMonitor', () => {
  assert.equal(activity.clearViewCursor([entry(4), entry(9), entry(2)], 5), 9);
  assert.equal(activity.clearViewCursor([entry(4)], 12), 12);
  assert.equal(activity.clearViewCursor([]), 0);
  const cases = [['modelsSection', 'visible', true], ['runtimeSection', 'visible', true], ['modelsSection', 'hidden', false], ['logsSection', 'visible', false], ['chatSection', 'visible', false]];
  for (const [workspace, visibility, expected] of cases) assert.equal(activity.shouldPollMonitor(workspace, visibility), expected, workspace + visibility);
});

function fakeFetch(answer) {
  const calls = [];
  const fetchFn = async (url, init) => {
    calls.push({ url, init });
    return answer;
  };
  return { calls, fetchFn };
}

test('fetchMonitorEntries: a 0.0.0.0 base through 127.0.0.1, 30 entries asked, compacted to 64, and its two errors', async () => {
  const body = Array.from({ length: 70 }, (_, i) => entry(i + 1));
  const bases = [
    ['http://0.0.0.0:11435/v1', 'http://127.0.0.1:11435/v1/vellumo/logs?limit=30'],
    ['HTTP://0.0.0.0/v1/', 'HTTP://127.0.0.1/v1/vellumo/logs?limit=30'],
    ['http://0.0.0.0', 'http://127.0.0.1/vellumo/logs?limit=30'],
    ['http://0.0.0.01:11435/v1', 'http://0.0.0.01:11435/v1/vellumo/logs?limit=30'],
    ['https://0.0.0.0:11435/v1', 'https://0.0.0.0:11435/v1/vellumo/logs?limit=30'],
  ];
  for (const [base, url] of bases) {
    const { calls, fetchFn } = fakeFetch({ ok: true, status: 200, json: async () => body });
    const entries = await activity.fetchMonitorEntries(fetchFn, base);
    assert.equal(calls[0].url, url, base);
    assert.deepEqual(calls[0].init, { cache: 'no-store' });
    assert.deepEqual(ids(entries), ids(body.slice(-64)));
  }
  const failing = [
    [{ ok: false, status: 500, json: async () => [] }, 'Live inference activity HTTP 500'],
    [{ ok: true, status: 200, json: async () => ({ entries: [] }) }, 'Invalid live inference activity response'],
    [{ ok: true, status: 200, json: async () => { throw new SyntaxError('Unexpected token'); } }, 'Invalid live inference activity response'],
  ];
  for (const [answer, message] of failing) {
    await assert.rejects(activity.fetchMonitorEntries(fakeFetch(answer).fetchFn, 'http://127.0.0.1:11435/v1'), { message });
  }
});

test('the detail items of an entry, in their order, and the row and copy forms', () => {
  const full = entry(1, {
    timestampMs: Date.UTC(2025, 0, 15, 9, 5, 7, 42), model: 'qwen', statusCode: 200, elapsedMs: 2300, chunks: 14, ttftMs: 910, bytes: 2560,
    level: 'success', stage: 'response', message: 'Completed <b>', metrics: {
      promptTokens: 1200, completionTokens: 80, totalTokens: 1280, promptTokensPerSecond: 95.44, promptRateEstimated: true,
      contextUsedPercent: 1.83, completionTokensPerSecond: 21.45, completionRateEstimated: false,
    },
  });
  const items = ['model=qwen', 'HTTP 200', '2300 ms', '14 chunks', 'TTFT 910 ms', '2.5 KB', 'prompt 1200 tok', 'output 80 tok', 'total 1280 tok', 'prompt ~95.4 tok/s', 'ctx 1.8%', '21.4 tok/s'];
  assert.deepEqual(app.logDetailItems(full), items);
  assert.deepEqual(app.logDetailItems(entry(2, { bytes: 1023, model: '', statusCode: null, metrics: { completionTokensPerSecond: 3, completionRateEstimated: true } })), ['1023 B', '~3.0 tok/s']);
  assert.equal(app.logCopyLine(full), `[09:05:07.042] SUCCESS req-1 response — Completed <b> | ${items.join(' | ')}`);
  assert.equal(app.logCopyLine({ id: 3, timestampMs: Date.UTC(2025, 0, 15, 23, 59, 59, 5), message: 'model loaded' }), '[23:59:59.005] INFO — — — model loaded');
  assert.equal(app.logRowView({ id: 4, level: 'bogus' }, NOW).levelClass, 'info');
  assert.equal(app.logRowView({ id: 4 }, NOW).time, '09:30:00.000');
});

test('the filter: the level unless "all", the query over request id, stage, message, model and level', () => {
  const e = entry(1, { requestId: 'req-7', stage: 'generation', message: 'Streaming', model: 'Qwen3-Coder-30B', level: 'running' });
  const cases = [['all', '', true], ['running', '', true], ['error', '', false], ['all', 'qwen3-coder', true], ['all', 'req-7', true], ['all', 'running', true], ['all', 'generation streaming', true], ['all', 'gemma', false], ['error', 'qwen3', false]];
  for (const [filter, query, expected] of cases) assert.equal(app.logEntryMatches(e, filter, query), expected, `${filter}/${query}`);
});

test('the strip card labels follow their table, first rule first', () => {
  const rows = (...specs) => specs.map(([stage, level], i) => entry(i + 1, { stage, level: level || 'info' }));
  const cases = [
    [rows(['request'], ['generation', 'running'], ['response', 'success']), 'Completed', 'success'],
    [rows(['request'], ['backend', 'error']), 'Error', 'error'],
    [rows(['request'], ['client_closed', 'warning']), 'Delivery unconfirmed', 'warning'],
    [rows(['request'], ['cancelled', 'warning']), 'Cancelled', 'error'],
    [rows(['request'], ['model_loading', 'running'], ['generation', 'running']), 'Loading GGUF', 'active'],
    [rows(['request'], ['prefill', 'running'], ['stream', 'running']), 'Responding', 'active'],
    [rows(['request'], ['prefill', 'running'], ['backend', 'running']), 'Backend responding', 'active'],
    [rows(['request'], ['execute'], ['prefill', 'running']), 'Prefill', 'active'],
    [rows(['request'], ['dequeued'], ['execute']), 'Executing prompt', 'active'],
    [rows(['request'], ['queued']), 'Queued', 'active'],
    [rows(['request'], ['queued'], ['dequeued']), 'Received', 'active'],
    [rows(['api']), 'Received', 'active'],
  ];
  for (const [entries, label, style] of cases) {
    assert.deepEqual(app.requestStripState(entries), { label, style }, entries.map((e) => e.stage).join(','));
  }
});

test('a strip card: model and endpoint, the measured entry\'s figures, and the four newest groups', () => {
  const group = {
    id: 'req-1',
    entries: [
      entry(1, { stage: 'request', message: 'POST /v1/chat/completions | client=hermes' }),
      entry(2, { stage: 'generation', level: 'running', metrics: { promptTokens: 900, completionTokens: 40, completionTokensPerSecond: 12.34, completionRateEstimated: true } }),
      entry(3, { stage: 'response', level: 'success', elapsedMs: 4321, ttftMs: 800, model: 'qwen' }),
    ],
  };
  group.latest = group.entries[2];
  assert.deepEqual(app.requestStripCard(group, 'local-id'), {
    requestId: 'req-1', label: 'Completed', style: 'success', line: 'qwen · /v1/chat/completions', items: ['4.32s', '900 in', '40 out', '~12.3 tok/s', 'TTFT 800ms'],
  });
  const bare = { id: 'req-2', entries: [entry(4, { requestId: 'req-2', stage: 'api', message: 'GET /v1/models•x' })] };
  bare.latest = bare.entries[0];
  assert.deepEqual(app.requestStripCard(bare, ''), { requestId: 'req-2', label: 'Received', style: 'active', line: 'local-model · /v1/models', items: ['waiting for metrics…'] });
  const many = ['a', 'b', 'c', 'd', 'e'].map((rid, i) => entry(i + 1, { requestId: rid }));
  assert.deepEqual(app.requestStripCards(many, 'm').map((c) => c.requestId), ['e', 'd', 'c', 'b']);
});

test('the summary: live requests, events, the badge and the context use', () => {
  const running = entry(3, { level: 'running', stage: 'generation', timestampMs: NOW - 1000 });
  const cases = [
    [[], false, 'Context 64K', '0 active', '0 events', 'LIVE'],
    [[entry(1, { metrics: { contextUsedPercent: 12.345 } })], true, 'Context 12.3%', '0 active', '1 event', 'PAUSED'],
    [[entry(1, { contextWindow: 8192, metrics: { promptTokens: 2048 } }), running], false, 'Context 25.0%', '1 active', '2 events', 'LIVE'],
    [[entry(1, { metrics: { promptTokens: 2048 } })], false, 'Context 64K', '0 active', '1 event', 'LIVE'],
  ];
  for (const [entries, paused, context, active, events, badge] of cases) {
    const view = app.logSummaryView(entries, { paused, context: 65536, now: NOW });
    assert.deepEqual([view.context, view.active, view.events, view.badge, view.running], [context, active, events, badge, active !== '0 active']);
  }
});

test('the queue panel\'s texts: labels, caption, running and waiting requests', () => {
  const snapshot = {
    active: 1, capacity: 2, pending: 1, maxPending: 16, maxWaitSeconds: 120, averageServiceSeconds: 14, rejectedSource: 2, rejectedFull: 1,
    pendingBySource: [{ source: '127.0.0.1', pending: 1 }, { source: '10.0.0.4', pending: 2 }],
    activeRequests: [
      { requestId: 'req-3', client: 'hermes', elapsedMs: 12999, state: 'running', canCancel: true },
      { requestId: 'req-4', client: '', elapsedMs: 500, state: 'cancelling', canCancel: true },
      { requestId: 'req-5', elapsedMs: 0, state: 'draining', canCancel: false },
    ],
    requests: [{ requestId: 'req-6', position: 1, source: '127.0.0.1', priority: 'interactive', waitingMs: 2345, estimatedWaitSeconds: 14 }, { requestId: 'req 7', position: 2, waitingMs: 100, estimatedWaitSeconds: null }],
  };
  const view = app.queueView(snapshot, true);
  assert.equal(view.capacity, 'Active 1 / 2');
  assert.equal(view.pending, 'Pending 1 / 16');
  assert.equal(view.caption, 'Priority: interactive → memory → background · memory gets a turn after 3 interactive grants · aging after 120s · background waits for 20s local idle · 16 pending maximum · 120s queue timeout · running generation has a separate lifetime · avg service 14s · Sources: 127.0.0.1: 1, 10.0.0.4: 2 · Source-limited: 2 · Queue-full: 1');
  assert.deepEqual(view.active.map((r) => [r.phase, r.client, r.confirmClient, r.elapsed, r.button, r.disabled]), [
    ['Active', 'hermes', 'hermes', '12s', 'Cancel active', false],
    ['Cancelling', 'unknown', 'active client', '0s', 'Cancelling…', false],
    ['Draining native slot', 'unknown', 'active client', '0s', 'Draining…', true],
  ]);
  assert.deepEqual(view.waiting.map((r) => [r.position, r.requestId, r.source, r.priority, r.waiting]), [
    ['#1', 'req-6', '127.0.0.1', 'interactive', '2.3s waiting · ETA ~14s'],
    ['#2', 'req 7', 'unknown', 'legacy', '0.1s waiting'],
  ]);
  assert.equal(app.queueView(snapshot, false).active[0].disabled, true);
  const bare = app.queueView({ averageServiceSeconds: null }, true);
  assert.ok(bare.caption.endsWith(' · running generation has a separate lifetime · ETA available after 3 completed requests · Sources: none · Source-limited: 0 · Queue-full: 0'), bare.caption);
  assert.deepEqual([bare.active, bare.waiting], [[], []]);
});
