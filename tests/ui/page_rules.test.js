'use strict';
// The page's pure rules, loaded from ui/app.js without a window.
const test = require('node:test');
const assert = require('node:assert/strict');
const app = require('../../ui/app.js');

const D = app.SETTINGS_DEFAULTS;

test('the record read back: migration, acceleration, power limit, text numbers', () => {
  const cases = [
    [{ settingsVersion: 2, backendMode: 'local' }, { backendMode: 'tandrel2' }],
    [{ backendMode: 'local' }, { backendMode: 'tandrel2' }],
    [{ settingsVersion: 0, backendMode: 'local' }, { backendMode: 'tandrel2' }],
    [{ settingsVersion: 3, backendMode: 'local' }, { backendMode: 'local' }],
    [{ settingsVersion: 2, backendMode: 'external' }, { backendMode: 'external' }],
    [{ speculativeDecoding: true }, { speculativeMode: 'ngram' }],
    [{ speculativeDecoding: true, speculativeMode: 'draft' }, { speculativeMode: 'draft' }],
    [{ speculativeDecoding: false, speculativeMode: 'draft' }, { speculativeMode: 'normal' }],
    [{ speculativeDecoding: false, speculativeMode: 'mtp' }, { speculativeMode: 'normal' }],
    [{ speculativeMode: 'mtp' }, { speculativeMode: 'mtp' }],
    [{ speculativeMode: 'turbo' }, { speculativeMode: 'normal' }],
    [{ brambledexPowerLimitW: 0 }, { brambledexPowerLimitW: null }],
    [{ brambledexPowerLimitW: 1001 }, { brambledexPowerLimitW: null }],
    [{ brambledexPowerLimitW: 125.5 }, { brambledexPowerLimitW: null }],
    [{ brambledexPowerLimitW: '150' }, { brambledexPowerLimitW: null }],
    [{ brambledexPowerLimitW: 150 }, { brambledexPowerLimitW: 150 }],
    [{ context: '8192', parallelSlots: '2' }, { context: 8192, parallelSlots: 2 }],
    [{ context: 5000, parallelSlots: 4 }, { context: 65536, parallelSlots: 3 }],
    [{ brambledexSlotLimit: '2' }, { brambledexSlotLimit: 4 }],
    [{ draftTokens: 5 }, { draftTokens: 3 }],
    [{ draftTokens: 8 }, { draftTokens: 8 }],
    [{ accentIndex: -1, mode: 'fast' }, { accentIndex: 0, mode: 'auto' }],
    [{ accentIndex: 6, mode: 'size' }, { accentIndex: 6, mode: 'size' }],
    [{ flashAttention: 0, autoStartModel: false }, { flashAttention: true, autoStartModel: false }],
    [{ modelId: '' }, { modelId: 'local-model' }],
    [{ selectedModelPath: 'C:\\m\\a.gguf', modelId: 'x' }, { selectedModelName: 'x', selectedModelSize: 0 }],
    [{ selectedModelPath: 'C:\\m\\a.gguf' }, { selectedModelName: 'local-model' }],
    [{ selectedModelPath: 'C:\\m\\a.gguf', selectedModelName: 'a', selectedModelSize: 7 }, { selectedModelSize: 7 }],
    [{ selectedModelPath: '', selectedModelName: 'a' }, { selectedModelPath: null, selectedModelName: null }],
  ];
  for (const [record, expected] of cases) {
    const read = app.settingsFromRecord(record, D);
    for (const key of Object.keys(expected)) {
      assert.deepEqual(read[key], expected[key], `${JSON.stringify(record)} → ${key}`);
    }
  }
});

test('no record or an unparsable one gives every default', () => {
  for (const text of [null, '', '{', '[]', '42', 'null']) {
    assert.deepEqual(app.settingsFromRecord(app.parseSettingsText(text), D), D, String(text));
  }
});

test('a legacy key is handed back apart and the written record holds no key', () => {
  const read = app.settingsFromRecord({ apiKey: 'sk-old', backendMode: 'external' }, D);
  assert.equal(read.legacyApiKey, 'sk-old');
  const written = app.settingsRecord(Object.assign({}, read, { apiKey: 'sk-old' }));
  assert.equal(JSON.stringify(written).includes('sk-old'), false);
  assert.deepEqual(Object.keys(written), [
    'accentIndex', 'mode', 'context', 'parallelSlots', 'brambledexSlotLimit', 'brambledexPowerLimitW',
    'speculativeDecoding', 'speculativeMode', 'draftModelPath', 'draftTokens', 'flashAttention',
    'autoStartModel', 'hfDownloadFolder', 'settingsVersion', 'backendMode', 'backendBaseUrl', 'modelId',
    'llamaServerPath', 'selectedModelPath', 'selectedModelName', 'selectedModelSize',
  ]);
  assert.equal(written.settingsVersion, 3);
  assert.equal(app.settingsRecord(Object.assign({}, D, { speculativeMode: 'ngram' })).speculativeDecoding, true);
});

test('version texts', () => {
  const cases = [['0.7.34', '0.7.034'], ['0.6.5', '0.6.05'], ['0.7.5', '0.7.005'], ['1.2.3-beta', '1.2.3-beta'], ['0.7', '0.7']];
  for (const [version, shown] of cases) assert.equal(app.displayAppVersion(version), shown);
});

test('age of the last event', () => {
  const now = Date.UTC(2025, 0, 15, 12, 0, 0);
  const cases = [
    [undefined, 'ไม่มีเหตุการณ์'],
    [null, 'ไม่มีเหตุการณ์'],
    [now + 5000, 'เหตุการณ์ล่าสุด 0 วินาทีที่แล้ว'],
    [now - 59 * 1000, 'เหตุการณ์ล่าสุด 59 วินาทีที่แล้ว'],
    [now - 60 * 1000, 'เหตุการณ์ล่าสุด 1 นาทีที่แล้ว'],
    [now - 59 * 60000, 'เหตุการณ์ล่าสุด 59 นาทีที่แล้ว'],
  ];
  for (const [ms, text] of cases) assert.equal(app.formatLastEvent(ms, now), text, String(ms));
  const at = now - 61 * 60000;
  const d = new Date(at);
  const clock = [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
  assert.equal(app.formatLastEvent(at, now), `เหตุการณ์ล่าสุด ${clock}`);
});

test('the status rule per mode', () => {
  const now = Date.UTC(2025, 0, 15, 12, 0, 0);
  const base = { backendMode: 'tandrel2', modelLoaded: false, loadProgressActive: false, autoStartModel: true, selectedModelPath: null, mode: 'auto' };
  const info = (extra) => Object.assign({ lastEventMs: now - 30000, backend: { mode: 'tandrel2' } }, extra);
  const E = 'เหตุการณ์ล่าสุด 30 วินาทีที่แล้ว';
  const cases = [
    [info({ modelReady: true }), { mode: 'speed' }, `Model running · Max speed · ${E}`, 'ok'],
    [info({}), { modelLoaded: true, mode: 'size' }, `Model running · Max model size · ${E}`, 'ok'],
    [info({ modelReady: true }), {}, `Model running · Auto · ${E}`, 'ok'],
    [info({ backend: { mode: 'external' } }), { backendMode: 'external' }, `Configure API backend · ${E}`, 'warn'],
    [info({}), { selectedModelPath: 'C:\\a.gguf', autoStartPending: true }, 'Starting saved model automatically…', 'warn'],
    // Once start-up has run the auto-start (a failed one too), the saved model waits for Load model.
    [info({}), { selectedModelPath: 'C:\\a.gguf', autoStartPending: false }, `Model selected — click Load model · ${E}`, 'warn'],
    [info({}), { selectedModelPath: 'C:\\a.gguf', autoStartModel: false }, `Model selected — click Load model · ${E}`, 'warn'],
    [info({ llamaServerFound: true }), {}, 'Choose and load a GGUF model', 'warn'],
    [info({ lastEventMs: null }), {}, 'Runtime installs automatically on first load · ไม่มีเหตุการณ์', 'warn'],
    [info({}), { backendMode: 'fenn4', modelLoaded: true }, 'Fenn4 120B ready (64K)', 'ok'],
    [info({ modelReady: true }), { backendMode: 'fenn4' }, 'Fenn4 120B starting or offline', 'warn'],
    [info({}), { backendMode: 'brambledex', modelLoaded: true }, 'BrambleDex ready · 64K', 'ok'],
    [info({}), { backendMode: 'brambledex', modelLoaded: true, brambledexAdmissionReason: 'GPU_COOLING: 84C' }, 'GPU_COOLING: 84C', 'warn'],
    [info({}), { backendMode: 'brambledex', modelLoaded: true, brambledexRuntimeHealth: { state: 'degraded' } }, 'BrambleDex degraded · GPU telemetry retrying', 'warn'],
    [info({}), { backendMode: 'brambledex', brambledexPhase: 'loading' }, 'BrambleDex loading…', 'warn'],
    [info({}), { backendMode: 'brambledex', brambledexPhase: 'error', brambledexDetail: 'Runner missing' }, 'Runner missing', 'bad'],
    [info({}), { backendMode: 'brambledex', brambledexPhase: 'stopped' }, 'BrambleDex selected · Load model', 'warn'],
  ];
  for (const [runtime, view, text, kind] of cases) {
    assert.deepEqual(app.runtimeStatusLine(runtime, Object.assign({}, base, view), now), { text, kind }, text);
  }
  assert.equal(app.runtimeStatusLine(info({}), Object.assign({}, base, { backendMode: 'brambledex', loadProgressActive: true, brambledexPhase: 'stopped' }), now), null);
});

test('progress frames: which end the load display, and their texts', () => {
  const now = 1_000_000;
  const cases = [
    [{ stage: 'Model ready', percent: 100 }, true, false],
    [{ stage: 'Model unloaded', percent: 100 }, true, false],
    [{ stage: 'Model load failed: out of memory', percent: 40 }, true, true],
    [{ stage: 'Loading weights', percent: 100 }, true, false],
    [{ stage: 'Engine READY soon', percent: 10 }, true, false],
    [{ stage: 'Loading weights', percent: 40 }, false, false],
  ];
  for (const [frame, terminal, failed] of cases) {
    const view = app.progressFrameView(Object.assign({ updatedAt: now }, frame), now);
    assert.equal(view.terminal, terminal, frame.stage);
    assert.equal(view.failed, failed, frame.stage);
  }
  const view = app.progressFrameView({ stage: 'Loading', percent: 42, detail: 'layer 12/40', updatedAt: now - 7400 }, now);
  assert.equal(view.text, 'Loading — layer 12/40');
  assert.equal(view.percentText, '42%');
  assert.equal(view.ageText, ' · 7 วิที่แล้ว');
  assert.equal(app.progressFrameView({ stage: 'Loading' }, now).ageText, ' · บัดนี้');
  assert.equal(app.progressFrameView({ stage: 'Loading' }, now).percentText, null);
});

test('trimming to the context: the oldest go, the newest stays', () => {
  const msg = (n, c) => ({ role: 'user', content: c.repeat(n) });
  const three = [msg(5000, 'a'), msg(5000, 'b'), msg(5000, 'c')];
  assert.deepEqual(app.trimConversationForContext(three, 4096).map((m) => m.content[0]), ['b', 'c']);
  const alone = [msg(10, 'a'), msg(20000, 'z')];
  assert.deepEqual(app.trimConversationForContext(alone, 4096).map((m) => m.content.length), [20000]);
  assert.equal(app.trimConversationForContext(three, 65536).length, 3);
  // Below 1024 tokens the budget is that of 1024: 3,072 characters.
  assert.equal(app.trimConversationForContext([msg(3000, 'a'), msg(72, 'b')], 100).length, 2);
  assert.equal(app.trimConversationForContext([msg(3000, 'a'), msg(73, 'b')], 100).length, 1);
});

test('the delta rule', () => {
  const cases = [
    [{ choices: [{ delta: { content: 'a', reasoning_content: 'r' } }] }, 'a'],
    [{ choices: [{ delta: { content: '', reasoning_content: 'r' } }] }, ''],
    [{ choices: [{ delta: { content: null, reasoning_content: 'r' } }] }, 'r'],
    [{ choices: [{ delta: { reasoning_content: 'r' } }] }, 'r'],
    [{ choices: [{ message: { content: 'm' } }] }, 'm'],
    [{ choices: [{ message: { reasoning_content: 'mr' } }] }, 'mr'],
    [{ choices: [{ text: 't' }] }, 't'],
    [{ choices: [] }, ''],
    [{}, ''],
    [null, ''],
  ];
  for (const [chunk, text] of cases) assert.equal(app.extractDelta(chunk), text, JSON.stringify(chunk));
});

test('the chat body: fields in order, thinking off only in the local modes', () => {
  const messages = [{ role: 'user', content: 'hi', extra: 1 }];
  const local = app.chatRequestBody('', messages, 'tandrel2');
  assert.equal(JSON.stringify(local),
    '{"model":"local-model","messages":[{"role":"user","content":"hi"}],"stream":true,"temperature":0.7,"chat_template_kwargs":{"enable_thinking":false}}');
  assert.equal(JSON.stringify(app.chatRequestBody('m', messages, 'local')).includes('enable_thinking'), true);
  for (const mode of ['external', 'fenn4', 'brambledex']) {
    assert.equal(JSON.stringify(app.chatRequestBody('m', messages, mode)),
      '{"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,"temperature":0.7}');
  }
});

test('HTTP error texts', () => {
  const cases = [
    [503, 'Service Unavailable', '{"error":{"message":"m"}}', 'HTTP 503: m'],
    [500, 'Internal', '{"detail":"x"}', 'HTTP 500: {"detail":"x"}'],
    [502, 'Bad Gateway', 'upstream down', 'HTTP 502: upstream down'],
    [504, 'Gateway Timeout', '', 'HTTP 504: Gateway Timeout'],
    [500, '', '', 'HTTP 500'],
  ];
  for (const [status, statusText, body, text] of cases) assert.equal(app.httpErrorText(status, statusText, body), text);
});

test('the event stream split mid-line and mid-character gives the exact text', () => {
  const answer = 'สวัสดี — héllo 👋';
  const bytes = Buffer.from(
    answer.split('').map((c) => `data: ${JSON.stringify({ choices: [{ delta: { content: c } }] })}\n\n`).join('') +
      ': comment\n\ndata: not json\n\ndata: [DONE]\n\n',
    'utf8',
  );
  for (const size of [1, 2, 3, 5, 7, 64, bytes.length]) {
    const reader = new app.EventStreamReader();
    let text = '';
    for (let i = 0; i < bytes.length; i += size) {
      for (const e of reader.push(bytes.subarray(i, i + size))) text += app.extractDelta(e);
    }
    for (const e of reader.finish()) text += app.extractDelta(e);
    assert.equal(text, answer, `pieces of ${size} bytes`);
  }
});

test('the speed display of an answer', () => {
  const base = { start: 1000, profile: 'Auto', plan: { speculativeMode: 'ngram-simple' } };
  const measured = app.inferenceMetricsView(Object.assign({}, base, {
    firstToken: 1450, characters: 10, now: 2000, timings: { predicted_per_second: 31.26, prompt_per_second: 402 },
  }));
  assert.deepEqual(measured, {
    ttft: '0.45', output: '31.3', prompt: '402.0',
    rows: [['Auto', '31.3 tok/s'], ['TTFT', '0.45 sec'], ['Speculative', 'N-gram enabled']],
  });
  const estimated = app.inferenceMetricsView(Object.assign({}, base, { firstToken: 1000, characters: 400, now: 3000, timings: null }));
  assert.equal(estimated.output, '~50.0');
  const early = app.inferenceMetricsView(Object.assign({}, base, { firstToken: 1000, characters: 400, now: 1200, timings: null }));
  assert.equal(early.output, null);
  assert.equal(early.rows, null);
  const none = app.inferenceMetricsView(Object.assign({}, base, { firstToken: null, characters: 0, now: 5000 }));
  assert.deepEqual(none, { ttft: null, output: null, prompt: null, rows: null });
});

test('escapeHtml, formatGiB and full stops after inserted errors', () => {
  assert.equal(app.escapeHtml(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(app.formatGiB(1610612736), '1.50 GB');
  assert.equal(app.withFullStop('Cannot read file'), 'Cannot read file.');
  assert.equal(app.withFullStop('The backend returned an empty response.'), 'The backend returned an empty response.');
  assert.equal(app.errorText(new Error('boom')), 'boom');
  assert.equal(app.errorText('plain'), 'plain');
});

test('the Nemotron migration: the file on drive E and the exact settings', () => {
  const name = 'NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf';
  assert.equal(app.isNemotronOnDriveE('E:\\models\\' + name, name), true);
  assert.equal(app.isNemotronOnDriveE('e:/models/' + name, name), true);
  assert.equal(app.isNemotronOnDriveE('D:\\models\\' + name, name), false);
  assert.equal(app.isNemotronOnDriveE('E:models', name), false);
  assert.equal(app.isNemotronOnDriveE('E:\\x.gguf', 'other.gguf'), false);
  assert.equal(JSON.stringify(app.nemotronVgpuConfig(undefined)),
    '{"mode":"cpu-ram","thermalProtection":true,"p100CoolingVerified":false,"warningC":75,"criticalC":80,"recoveryC":70}');
  assert.deepEqual(app.nemotronVgpuConfig({ p100CoolingVerified: true, warningC: 78, criticalC: 85, recoveryC: 65, mode: 'single' }),
    { mode: 'cpu-ram', thermalProtection: true, p100CoolingVerified: true, warningC: 78, criticalC: 85, recoveryC: 65 });
});

test('the scheduler: first delay, period, condition and no overlap', async () => {
  const timers = [];
  const fake = {
    setTimeout: (fn, ms) => timers.push({ fn, ms, repeat: false }),
    setInterval: (fn, ms) => timers.push({ fn, ms, repeat: true }),
  };
  const scheduler = app.createScheduler(fake);
  let runs = 0;
  let allowed = true;
  let release;
  scheduler.every('refresh', {
    firstDelay: 3000,
    period: 10000,
    when: () => allowed,
    run: () => {
      runs++;
      return new Promise((resolve) => {
        release = resolve;
      });
    },
  });
  assert.deepEqual(timers.map((t) => [t.ms, t.repeat]), [[3000, false]]);
  timers[0].fn();
  assert.deepEqual(timers.map((t) => [t.ms, t.repeat]), [[3000, false], [10000, true]]);
  assert.equal(runs, 1);
  timers[1].fn(); // held: the tick is skipped
  assert.equal(await scheduler.runNow('refresh'), false);
  assert.equal(runs, 1);
  release();
  await new Promise((resolve) => setImmediate(resolve));
  allowed = false;
  timers[1].fn();
  assert.equal(runs, 1);
  allowed = true;
  const next = scheduler.runNow('refresh');
  release();
  assert.equal(await next, true);
  assert.equal(runs, 2);
  assert.equal(await scheduler.runNow('unknown'), false);
});

test('the scheduler\'s one-off runs are replaced and cancelled; periodic tasks end on cancel', async () => {
  const timers = new Map();
  let next = 1;
  const fake = {
    setTimeout: (fn, ms) => timers.set(next, { fn, ms, repeat: false }) && next++,
    setInterval: (fn, ms) => timers.set(next, { fn, ms, repeat: true }) && next++,
    clearTimeout: (id) => timers.get(id) && !timers.get(id).repeat && timers.delete(id),
    clearInterval: (id) => timers.get(id) && timers.get(id).repeat && timers.delete(id),
  };
  const scheduler = app.createScheduler(fake);
  const runs = [];
  scheduler.after('hide', 900, () => runs.push('first'));
  scheduler.after('hide', 900, () => runs.push('second'));
  assert.equal(timers.size, 1);
  [...timers.values()][0].fn();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(runs, ['second']);
  assert.equal(scheduler.has('hide'), false);
  timers.clear();
  scheduler.every('poll', { period: 10000, run: () => runs.push('poll') });
  [...timers.values()][0].fn();
  assert.equal(scheduler.has('poll'), true);
  assert.deepEqual([...timers.values()].map((t) => t.repeat), [false, true]);
  scheduler.cancel('poll');
  assert.equal(scheduler.has('poll'), false);
  assert.deepEqual([...timers.values()].map((t) => t.repeat), [false]);
  let waited = false;
  const wait = scheduler.wait(1500).then(() => {
    waited = true;
  });
  const [last] = [...timers.values()].slice(-1);
  assert.equal(last.ms, 1500);
  last.fn();
  await wait;
  assert.equal(waited, true);
});
