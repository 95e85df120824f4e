'use strict';
// The live inference monitor's rules under node (ui/monitor.js): which counters count, the stage
// word and caption, the meter, the stats line, the details, the long-request warning and the
// accuracy note, the native slot view and the version fields. Local times read UTC.
process.env.TZ = 'UTC';
const test = require('node:test');
const assert = require('node:assert/strict');
const monitor = require('../../ui/monitor.js');

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const GiB = 2 ** 30;

// Entries of one request "req-1", one second apart and ending `agoMs` before now.
function request(specs, agoMs = SECOND) {
  return specs.map((spec, i) => Object.assign({
    id: i + 1,
    requestId: 'req-1',
    timestampMs: NOW - agoMs - (specs.length - 1 - i) * SECOND,
    level: 'info',
    stage: 'request',
    message: '',
    model: 'qwen3',
  }, spec));
}

function input(entries, extra = {}) {
  return Object.assign({
    entries,
    now: NOW,
    loadProgress: null,
    backendMode: 'tandrel2',
    modelLoaded: true,
    brambledexPhase: 'not_selected',
    brambledexDetail: '',
    runtimeInfo: { modelLoadActive: false },
    selectedModelPath: 'C:\\Models\\qwen3.gguf',
    selectedModelName: 'qwen3.gguf',
    modelId: 'qwen3.gguf',
    context: 65536,
    hardware: null,
  }, extra);
}

const view = (entries, extra) => monitor.monitorView(input(entries, extra));
const prefill = (metrics, extra = {}) => Object.assign({ stage: 'prefill', level: 'running', metrics }, extra);

test('the stage word and caption, first row first', () => {
  const cases = [
    ['no request, model loaded', [], {}, 'Idle', 'Model ready · waiting for requests'],
    ['no request, nothing loaded', [], { modelLoaded: false }, 'Idle', 'Waiting for an inference request'],
    ['a page load with its percent', request([{}]), { loadProgress: { active: true, percent: 41.6, detail: 'Loading tensors' } }, 'Loading · 42%', 'Loading tensors'],
    ['a core load', [], { runtimeInfo: { modelLoadActive: true } }, 'Loading', 'Loading model'],
    ['BrambleDex loading', [], { backendMode: 'brambledex', brambledexPhase: 'loading', brambledexDetail: 'Warming native slots' }, 'Loading', 'Warming native slots'],
    ['BrambleDex phase known wins over the core flag', [], { backendMode: 'brambledex', brambledexPhase: 'ready', runtimeInfo: { modelLoadActive: true } }, 'Idle', 'Model ready · waiting for requests'],
    ['BrambleDex without a model', request([{}]), { backendMode: 'brambledex', brambledexPhase: 'stopped', modelLoaded: false }, 'Unloaded', 'Load model to start BrambleDex'],
    ['BrambleDex failed', [], { backendMode: 'brambledex', brambledexPhase: 'error', brambledexDetail: 'Runner missing', modelLoaded: false }, 'Error', 'Runner missing'],
    ['drain released after a cancel', request([{ stage: 'cancelled', level: 'warning' }, { stage: 'native_drain', level: 'info' }]), {}, 'Idle', 'Model ready · Last request cancelled · native slot released'],
    ['drain released after a failure, no model', request([{ stage: 'backend', level: 'error' }, { stage: 'native_drain', level: 'info' }]), { modelLoaded: false }, 'Idle', 'Request ended · Last request failed · native slot released'],
    ['drain released after an end', request([{ stage: 'native_drain', level: 'info' }]), {}, 'Idle', 'Model ready · Last request ended · native slot released'],
    ['draining', request([{ stage: 'native_drain', level: 'running' }]), {}, 'Draining', 'Waiting for native slot to become idle'],
    ['draining with its message', request([{ stage: 'native_drain', level: 'warning', message: 'Slot 0 still decoding' }]), {}, 'Draining', 'Slot 0 still decoding'],
    ['client gone', request([{ stage: 'client_closed', level: 'warning' }]), {}, 'Delivery unconfirmed', 'Engine finished; client delivery unconfirmed'],
    ['cancelled', request([{ stage: 'cancelled', level: 'warning', message: 'Client cancelled' }]), {}, 'Cancelled', 'Client cancelled'],
    ['an error', request([{ stage: 'backend', level: 'error' }]), {}, 'Error', 'Request failed'],
    ['completed', request([{ stage: 'response', level: 'success' }]), {}, 'Completed', 'Response finished'],
    ['stale prefill', request([prefill({})], 16 * MINUTE), {}, 'No signal', 'No runtime event for over 15 minutes; the request may have stalled or the runtime stopped reporting.'],
    ['queued', request([{ stage: 'queued' }]), {}, 'Queued', 'Waiting for an available inference slot; Prefill has not started'],
    ['a queued entry 16 minutes old is not stale', request([{ stage: 'queued', level: 'running', message: 'Position 2' }], 16 * MINUTE), {}, 'Queued', 'Position 2'],
    ['non-stream decode', request([prefill({ prefillProgressPercent: 99.6 }, { message: 'Last measured prefill 99.6%' })]), {}, 'Generating', 'Prefill complete · non-stream response is generating; llama.cpp does not report decode progress for stream=false.'],
    ['a model load that failed is a failure', request([{ stage: 'model_load', level: 'error', message: 'mmap failed' }]), { modelLoaded: false }, 'Error', 'mmap failed'],
    ['a model load that stopped, nothing loaded', request([{ stage: 'model_preflight', level: 'info' }]), { modelLoaded: false }, 'Unloaded', 'No model is loaded — the last load did not finish. Check Activity Logs for the runtime error.'],
    ['an engine start in flight', request([{ stage: 'engine_start', level: 'running' }]), { modelLoaded: false }, 'Loading', 'Loading model'],
    ['reasoning', request([{ stage: 'generation', level: 'running', metrics: { streamedOutputChars: 10, streamedReasoningChars: 40 } }]), {}, 'Reasoning', 'Generating reasoning tokens'],
    ['streaming', request([{ stage: 'stream', level: 'running', metrics: { streamedOutputChars: 40, streamedReasoningChars: 4 } }]), {}, 'Generating', 'Streaming response'],
    ['engine-reported generation', request([{ stage: 'generation', level: 'running', metrics: { completionTokens: 12 } }]), {}, 'Generating', 'Engine-reported generation; awaiting validated output'],
    ['a response with a TTFT', request([{ stage: 'response', level: 'running', ttftMs: 700 }]), {}, 'Generating', 'Engine-reported generation; awaiting validated output'],
    ['a response without any sign', request([{ stage: 'response', level: 'running' }]), {}, 'Running', 'Inference in progress'],
    ['prefill with a percent', request([prefill({ prefillProgressPercent: 37.25, prefillProcessedTokens: 12000 })]), {}, 'Prefill', 'Prefill 37.3% · 12,000 tokens evaluated'],
    ['prefill with tokens only, BrambleDex', request([prefill({ prefillProcessedTokens: 512 })]), { backendMode: 'brambledex', brambledexPhase: 'ready' }, 'Prefill', 'Processing prompt · 512 tokens ready'],
    ['a request entry', request([{ stage: 'request', level: 'running' }]), {}, 'Prefill', 'Processing prompt · progress not reported'],
    ['another running stage', request([{ stage: 'dequeued', level: 'running', message: 'Slot 1 taken' }]), {}, 'Running', 'Slot 1 taken'],
  ];
  for (const [name, entries, extra, stage, caption] of cases) {
    const v = view(entries, extra);
    assert.deepEqual([v.stage, v.caption], [stage, caption], name);
  }
});

test('the card\'s style: running while loading or active, failed and done only when not loading', () => {
  const cases = [
    [request([prefill({})]), {}, [true, false, false]],
    [request([{ stage: 'response', level: 'success' }]), {}, [false, false, true]],
    [request([{ stage: 'backend', level: 'error' }]), {}, [false, true, false]],
    [request([{ stage: 'backend', level: 'error' }]), { loadProgress: { active: true, percent: 5 } }, [true, false, false]],
    [[], { backendMode: 'brambledex', brambledexPhase: 'error', modelLoaded: false }, [false, true, false]],
    [request([{ stage: 'response', level: 'success' }]), { backendMode: 'brambledex', brambledexPhase: 'stopped', modelLoaded: false }, [false, false, false]],
    [request([prefill({})], 16 * MINUTE), {}, [false, false, false]],
  ];
  for (const [entries, extra, expected] of cases) {
    const v = view(entries, extra);
    assert.deepEqual([v.running, v.failed, v.done], expected, JSON.stringify([entries.map((e) => e.stage), extra]));
  }
});

test('the meter and its label, first row first', () => {
  const cases = [
    ['loading with a percent', [], { loadProgress: { active: true, percent: 63.4 } }, 63.4, 'Model load 63%'],
    ['loading without one', [], { runtimeInfo: { modelLoadActive: true } }, null, 'Loading, progress not reported'],
    ['no request', [], {}, null, 'No measurable progress yet'],
    ['drain released', request([{ stage: 'native_drain', level: 'info' }]), {}, null, 'Native slot idle; prior request ended'],
    ['draining', request([{ stage: 'native_drain', level: 'running' }]), {}, null, 'Waiting for native drain confirmation; not generating output'],
    ['prefill percent, limited', request([prefill({ prefillProgressPercent: 104 })]), {}, 100, 'Engine-reported prompt processing: 100.0%'],
    ['prefill percent', request([prefill({ prefillProgressPercent: 12.34 })]), {}, 12.34, 'Engine-reported prompt processing: 12.3%'],
    ['non-stream decode at 100 %', request([prefill({ prefillProgressPercent: 100 }, { message: 'LAST MEASURED PREFILL heartbeat' })]), {}, 100, 'Prefill complete; decode progress is not reported for non-stream requests'],
    ['output tokens against the limit', request([{ stage: 'generation', level: 'running', metrics: { completionTokens: 512, maxOutputTokens: 2048 } }]), {}, 25, 'output token limit used: 25.0%. Not response completion.'],
    ['estimated tokens against the limit', request([{ stage: 'stream', level: 'running', metrics: { streamedOutputChars: 399, maxOutputTokens: 200 } }]), {}, 50, 'Estimated output token limit used: 50.0%. Not response completion.'],
    ['a completed request over its limit', request([{ stage: 'response', level: 'success', metrics: { completionTokens: 300, maxOutputTokens: 200 } }]), {}, 100, 'output token limit used: 100.0%. Not response completion.'],
    ['queued', request([{ stage: 'queued' }]), {}, null, 'Queued: waiting for an inference slot; Prefill has not started'],
    ['stale', request([prefill({})], 16 * MINUTE), {}, null, 'No runtime signal for 15 minutes; completion is unknown'],
    ['prefill with tokens, no percent', request([prefill({ prefillProcessedTokens: 2048 })]), {}, null, 'Prefill in progress: 2,048 tokens evaluated (engine does not report a percentage)'],
    ['prefill without tokens', request([prefill({})]), {}, null, 'Prefill progress unavailable: runtime has not supplied processed token counts'],
    ['other active', request([{ stage: 'dequeued', level: 'running' }]), {}, null, 'Progress unavailable without a token limit and token count'],
    ['ended without a limit', request([{ stage: 'response', level: 'success', metrics: { completionTokens: 10 } }]), {}, null, 'Request ended; no token-limit usage available'],
  ];
  for (const [name, entries, extra, value, label] of cases) {
    assert.deepEqual(view(entries, extra).meter, { value, label }, name);
  }
});

test('a retry under the same request starts again: only the highest engine attempt counts', () => {
  const first = [
    { stage: 'request' },
    { stage: 'backend', level: 'info', metrics: { engineAttempt: 1, prefillProgressPercent: 100, prefillTokensPerSecond: 88 } },
  ];
  const retry = request(first.concat([prefill({ engineAttempt: 2 })]));
  const v = view(retry);
  assert.deepEqual([v.stage, v.caption, v.meter.value, v.stats.prefill, v.stats.speed], ['Prefill', 'Processing prompt · progress not reported', null, 'Prefill · waiting', '—']);
  const started = view(request(first.concat([prefill({ engineAttempt: 2 }), prefill({ engineAttempt: 2, prefillProgressPercent: 0, prefillProcessedTokens: 0 })])));
  assert.deepEqual([started.caption, started.meter.value, started.meter.label], ['Prefill 0.0% · 0 tokens evaluated', 0, 'Engine-reported prompt processing: 0.0%']);
});

test('the counters: newest present value wins, estimate flags need their rate, a final native sample sets its rates', () => {
  const entries = request([
    { metrics: { promptTokensPerSecond: 90, promptRateEstimated: false, completionTokensPerSecond: 20, completionRateEstimated: false, prefillTokensPerSecond: 80 } },
    { metrics: { completionRateEstimated: true, promptRateEstimated: true, completionTokens: 5 } },
    { metrics: { nativeRatesFinal: true, completionTokensPerSecond: 33 } },
  ]);
  const m = monitor.requestMetrics(entries);
  assert.deepEqual([m.completionTokensPerSecond, m.promptTokensPerSecond, m.prefillTokensPerSecond, m.completionRateEstimated, m.promptRateEstimated, m.completionTokens],
    [33, null, null, false, false, 5]);
  const flagged = monitor.requestMetrics(request([{ metrics: { completionTokensPerSecond: 20, completionRateEstimated: false } }, { metrics: { completionTokensPerSecond: 21, completionRateEstimated: true } }]));
  assert.equal(flagged.completionRateEstimated, true);
});

test('the stats line', () => {
  const gen = (metrics, extra = {}) => Object.assign({ stage: 'generation', level: 'running', metrics }, extra);
  const cases = [
    ['400 streamed characters are about 100 tokens', request([gen({ streamedOutputChars: 400 })]), {}, { output: 'Output ≈100 tok' }],
    ['reported tokens', request([gen({ completionTokens: 1234, streamedOutputChars: 400 })]), {}, { output: 'Output 1,234 tok' }],
    ['no tokens', request([prefill({})]), {}, { output: 'Output —', prefill: 'Prefill · waiting', speed: '—' }],
    ['prefill percent while generating', request([prefill({ prefillProgressPercent: 100, promptTokens: 900 }), gen({ completionTokens: 3, completionTokensPerSecond: 18.26 })]), {}, { prefill: 'Prefill 100.0%', speed: '18.3 tok/s' }],
    ['prefill tokens', request([prefill({ prefillProcessedTokens: 4096, prefillTokensPerSecond: 321.04 })]), {}, { prefill: 'Prefill · 4,096 tok', speed: '321.0 tok/s' }],
    ['prefill rate only', request([prefill({ prefillTokensPerSecond: 321 })]), {}, { prefill: 'Prefill · processing' }],
    ['estimated prompt rate at prefill', request([prefill({ promptTokensPerSecond: 50, promptRateEstimated: true })]), {}, { speed: '≈50.0 tok/s' }],
    ['prompt tokens elsewhere', request([{ stage: 'response', level: 'success', metrics: { promptTokens: 2500 } }]), {}, { prefill: 'Prefill 2,500 tok' }],
    ['a Moktal model', request([{ stage: 'response', level: 'success' }]), { selectedModelPath: 'C:\\m\\Inkling.MOKTAL' }, { prefill: 'Prefill n/a (moktal)' }],
    ['an Inkling model id', request([{ stage: 'response', level: 'success' }]), { selectedModelPath: null, modelId: 'Inkling-2-mini' }, { prefill: 'Prefill n/a (moktal)' }],
    ['draining has no speed', request([{ stage: 'native_drain', level: 'running', metrics: { completionTokensPerSecond: 9 } }]), {}, { speed: '—' }],
    ['estimated completion rate', request([gen({ completionTokensPerSecond: 7.24, completionRateEstimated: true })]), {}, { speed: '≈7.2 tok/s' }],
    ['the speed from streamed characters after the first token', request([{ stage: 'request' }, gen({ streamedOutputChars: 400 }, { ttftMs: 1000 })]), {}, { speed: '≈100.0 tok/s' }],
    ['no time after the first token', request([gen({ streamedOutputChars: 400 }, { ttftMs: 5000 })], 0), {}, { speed: '— tok/s' }],
    ['no estimate in BrambleDex mode', request([{ stage: 'request' }, gen({ streamedOutputChars: 400 }, { ttftMs: 1000 })]), { backendMode: 'brambledex', brambledexPhase: 'ready' }, { speed: '—' }],
  ];
  for (const [name, entries, extra, expected] of cases) {
    const stats = view(entries, extra).stats;
    for (const [key, value] of Object.entries(expected)) assert.equal(stats[key], value, `${name}: ${key}`);
  }
  const ages = [[NOW - 4.4 * SECOND, ' · 4 วิที่แล้ว'], [NOW - 59.4 * SECOND, ' · 59 วิที่แล้ว'], [NOW - 150 * SECOND, ' · 3 นาทีที่แล้ว'], [NOW - 2 * 3600 * SECOND, ' · 07:30:00'], [null, ''], [0, '']];
  for (const [ms, expected] of ages) assert.equal(monitor.lastEventText(ms, NOW), expected, String(ms));
});

test('the request details', () => {
  const entries = request([
    { stage: 'request', contextWindow: 32768 },
    prefill({ contextPromptTokens: 20000, cachedPromptTokens: 4096, evaluatedPromptTokens: 15904, prefillProgressPercent: 40, prefillEtaSeconds: 125.2, prefillTokensPerSecond: 210.55 }),
  ], 2 * SECOND);
  const hardware = { ramTotalBytes: 64 * GiB, ramAvailableBytes: 40 * GiB, vramUsedBytes: 14.25 * GiB };
  assert.deepEqual(view(entries, { hardware }).details, {
    request: 'req-1', model: 'qwen3', elapsed: '3.0 s', ttft: '—', eta: '≈3 min',
    prompt: '20,000 / 32,768 (61.0%) | cached 4,096; evaluated 15,904', output: '— / No limit supplied',
    prefillSpeed: '210.6 tok/s', generationSpeed: '—', reasoning: 'Not reported', memory: 'RAM 24.0 GiB used / VRAM 14.3 GiB used',
  });
  const cases = [
    ['nothing', [], {}, { request: '—', model: 'qwen3.gguf', elapsed: '—', prompt: 'Not reported / 65,536', memory: 'RAM — / VRAM —' }],
    ['no names at all', [], { selectedModelName: null, modelId: '' }, { model: '—' }],
    ['finished: its measured time', request([{ stage: 'request' }, { stage: 'response', level: 'success', elapsedMs: 8421, ttftMs: 950, metrics: { completionTokens: 77, maxOutputTokens: 4096, streamedReasoningChars: 1200 } }], 30 * SECOND), {}, { elapsed: '8.4 s', ttft: '0.9 s', output: '77 / 4,096', reasoning: '1,200 chars streamed' }],
    ['drain released: up to its entry', request([{ stage: 'request' }, { stage: 'native_drain', level: 'info' }], 60 * SECOND), {}, { elapsed: '1.0 s' }],
    ['ETA in seconds', request([prefill({ prefillEtaSeconds: 41.2 })]), {}, { eta: '≈42 s' }],
    ['prompt tokens when nothing else is known', request([prefill({ promptTokens: 1000 })]), {}, { prompt: '1,000 / 65,536 (1.5%)' }],
    ['evaluated only', request([prefill({ evaluatedPromptTokens: 800, cachedPromptTokens: 200, promptTokens: 1000 })]), {}, { prompt: 'Full prompt not reported | evaluated 800 | cached 200' }],
    ['processed tokens only', request([prefill({ prefillProcessedTokens: 640 })]), {}, { prompt: '640 evaluated / 65,536' }],
    ['BrambleDex counts ready tokens as evaluated', request([prefill({ prefillProcessedTokens: 640, evaluatedPromptTokens: 9 })]), { backendMode: 'brambledex', brambledexPhase: 'ready' }, { prompt: 'Full prompt not reported | evaluated 640' }],
    ['an estimated prompt rate is no prefill speed in BrambleDex mode', request([prefill({ promptTokensPerSecond: 50, promptRateEstimated: true })]), { backendMode: 'brambledex', brambledexPhase: 'ready' }, { prefillSpeed: '—' }],
    ['an estimated count', request([{ stage: 'stream', level: 'running', metrics: { streamedOutputChars: 41, maxOutputTokens: 100 } }]), {}, { output: '≈11 / 100' }],
  ];
  for (const [name, list, extra, expected] of cases) {
    const details = view(list, extra).details;
    for (const [key, value] of Object.entries(expected)) assert.equal(details[key], value, `${name}: ${key}`);
  }
});

test('the long-request warning and the accuracy note', () => {
  const ACCURACY_GENERATION = 'Generation bar = output token-limit usage, never percent of answer completed. ≈ means characters ÷ 4 (rough estimate, varies by language). Exact counts/speeds appear when provided by the runtime.';
  const measured = 'Prefill % and speed are read from llama.cpp Engine Log for this request. ETA uses successive real progress samples and may vary significantly. Evaluated tokens may exclude cached-prefix tokens.';
  const waiting = 'Prefill percent is awaiting an engine log progress sample; elapsed time alone is not a percentage.';
  const decode = 'Prefill reached 100%. llama.cpp does not expose decode progress for stream=false; the elapsed time is real and completion appears only when the terminal response arrives.';
  const tail = '. Some clients time out near 15 minutes. Consider Hermes /compress before the next long request; current prompt and 64K context remain unchanged.';
  const longPrefill = (agoMs, metrics) => request([{ stage: 'request', timestampMs: NOW - 10 * MINUTE }, prefill(metrics, { timestampMs: NOW - agoMs })]);
  const cases = [
    ['ten minutes of prefill', longPrefill(SECOND, {}), `Long prompt alert: 10 minutes elapsed${tail}`, waiting + ' Long prefill (over 10 minutes): Hermes may time out; consider compressing earlier context.'],
    ['with an ETA', longPrefill(SECOND, { prefillProgressPercent: 60, prefillEtaSeconds: 250 }), `Long prompt alert: 10 minutes elapsed, approximately 5 minutes of Prefill remaining${tail}`, measured + ' Long prefill (over 10 minutes): Hermes may time out; consider compressing earlier context.'],
    ['a short one predicted long', request([prefill({ prefillEtaSeconds: 900, prefillProgressPercent: 2 })]), `Long prompt alert: 1 minutes elapsed, approximately 15 minutes of Prefill remaining${tail}`, measured],
    ['a short one', request([prefill({})]), null, waiting],
    ['a long non-stream decode', request([{ stage: 'request', timestampMs: NOW - 11 * MINUTE }, prefill({ prefillProgressPercent: 100 }, { message: 'last measured prefill' })]),
      'Long non-stream generation: 11 minutes elapsed; the engine does not report decode progress. Some clients time out near 15 minutes. The active request is unchanged.',
      decode + ' Long non-stream generation (over 10 minutes): the engine reports no decode progress; some clients time out near 15 minutes.'],
    ['a stale prefill warns no more', longPrefill(16 * MINUTE, {}), null, ACCURACY_GENERATION],
    ['generation', request([{ stage: 'generation', level: 'running', metrics: { completionTokens: 3 } }]), null, ACCURACY_GENERATION],
  ];
  for (const [name, entries, warning, accuracy] of cases) {
    const v = view(entries);
    assert.equal(v.warning, warning, name);
    assert.equal(v.accuracy, accuracy, name);
  }
});

test('the native slot view over four BrambleDex slots', () => {
  const bramble = { backendMode: 'brambledex', brambledexPhase: 'ready', modelLoaded: true };
  const row = (id, phase, extra = {}) => Object.assign({ id, phase, is_processing: false, prompt: 0, processed: 0, prefill_rate: null, generated: 0, max_new: 0, decode_rate: null, decode_estimated: false }, extra);
  const idle = [row(0, 'idle'), row(1, 'idle'), row(2, 'idle'), row(3, 'disabled')];
  const slots = (rows, extra = {}) => Object.assign({ rows, sampleAt: NOW - 500, activeSlotLimit: 4 }, extra);
  const completed = monitor.monitorView(input(request([{ stage: 'response', level: 'success' }]), bramble));
  const lost = monitor.nativeSlotView(completed, true, slots(null), NOW);
  assert.deepEqual([lost.view.stage, lost.view.caption], ['Completed', 'Response finished']);
  assert.deepEqual(lost.cards.map((c) => [c.title, c.word]), [['SLOT 1', 'No signal'], ['SLOT 2', 'No signal'], ['SLOT 3', 'No signal'], ['SLOT 4', 'No signal']]);
  const old = monitor.nativeSlotView(completed, true, slots(idle, { sampleAt: NOW - 4001 }), NOW);
  assert.equal(old.view.stage, 'Completed');

  const running = () => monitor.monitorView(input(request([prefill({})]), bramble));
  const noSignal = monitor.nativeSlotView(running(), true, slots(null, { activeSlotLimit: 2 }), NOW);
  assert.deepEqual([noSignal.view.stage, noSignal.view.caption, noSignal.view.stats.speed, noSignal.view.stats.prefill, noSignal.view.meter.label, noSignal.view.meterIdle],
    ['No slot signal', 'Native slot telemetry unavailable', '— tok/s', 'Prefill —', 'Native telemetry unavailable', true]);
  assert.equal(noSignal.cards.length, 2);

  const quiet = monitor.nativeSlotView(running(), true, slots(idle), NOW);
  assert.deepEqual([quiet.view.stage, quiet.view.caption, quiet.view.meter.label], ['Idle', 'All 4 enabled slots available', 'All native slots idle']);
  assert.deepEqual(quiet.cards.map((c) => c.word), ['Idle', 'Idle', 'Idle']);

  const busy = [row(0, 'generation', { is_processing: true, generated: 300, max_new: 1200, decode_rate: 14.26, decode_estimated: true }), row(1, 'prefill', { is_processing: true, prompt: 8000, processed: 2000, prefill_rate: 512.3, max_new: 2048 }), row(2, 'queued'), row(3, 'idle')];
  const focused = monitor.nativeSlotView(running(), true, slots(busy), NOW);
  assert.deepEqual([focused.view.stage, focused.view.caption, focused.view.stats, focused.view.meter], ['Prefill', '2 / 4 active · Slot 2',
    { prefill: 'Prefill 25.0%', output: 'Output 0 tok', lastEvent: '', speed: '512.3 tok/s' }, { value: 25, label: 'Native slot prompt processing' }]);
  assert.deepEqual(focused.cards.map((c) => [c.word, c.detail, c.output, c.active]), [
    ['Generating', 'Output 300 / 1,200 · ≈14.3 tok/s', '', true],
    ['Prefill', '25.0% · 512.3 tok/s', 'Budget 2,048 tok', true],
    ['Waiting', '', '', false],
    ['Idle', '', '', false],
  ]);
  const decoding = monitor.nativeSlotView(running(), true, slots([busy[0], row(1, 'idle'), row(2, 'idle'), row(3, 'idle')]), NOW);
  assert.deepEqual([decoding.view.stage, decoding.view.stats.speed, decoding.view.meter], ['Generating', '≈14.3 tok/s', { value: 25, label: 'Native slot output token-limit usage, not completion' }]);
  assert.deepEqual(monitor.nativeSlotView(completed, false, slots(busy), NOW), { view: completed, cards: null });
});

test('the version fields: nothing before the runtime info, the version only when it has one', () => {
  assert.equal(monitor.versionFieldsView(null), null);
  const cases = [
    [{ appVersion: '0.7.34', engineName: 'llama.cpp', llamaServerFound: true, buildRevision: 'b10470' }, { app: 'v0.7.034', engine: 'llama.cpp · detected', build: 'b10470' }],
    [{ engineName: 'llama.cpp', llamaServerFound: false, buildRevision: null }, { app: null, engine: 'llama.cpp · not installed', build: 'Not embedded' }],
    [{ appVersion: '0.6.5', engineName: 'BrambleDex', modelReady: true }, { app: 'v0.6.05', engine: 'BrambleDex · ready', build: 'Not embedded' }],
    [{ engineName: 'BrambleDex', modelReady: false, llamaServerFound: true }, { app: null, engine: 'BrambleDex · selected', build: 'Not embedded' }],
    [{}, { app: null, engine: '—', build: 'Not embedded' }],
  ];
  for (const [info, expected] of cases) assert.deepEqual(monitor.versionFieldsView(info), expected, JSON.stringify(info));
});
