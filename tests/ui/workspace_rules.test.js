'use strict';
// The pure rules of the Model library, Runtime & performance and the backend dialog, loaded from
// ui/app.js without a window.
const test = require('node:test');
const assert = require('node:assert/strict');
const app = require('../../ui/app.js');

const GiB = 1024 ** 3;
const INTERNAL = 'http://127.0.0.1:11436/v1';

function card(extra) {
  return Object.assign({
    backendMode: 'tandrel2',
    nativeBackendKnown: true,
    modelLoaded: false,
    modelSelectionBusy: false,
    loadProgressActive: false,
    brambledexPhase: 'not_selected',
    runtimeInfo: { modelLoadActive: false },
    selectedModelPath: null,
    selectedModelName: null,
    modelId: 'local-model',
  }, extra);
}

test('the card over mode × loaded × operation × selection', () => {
  const selected = { selectedModelPath: 'C:\\m\\a.gguf', selectedModelName: 'a.gguf' };
  const loading = { runtimeInfo: { modelLoadActive: true } };
  // [case, view, change (visible, disabled), note, load (text, disabled), unload (text, disabled), engine, restart, stop]
  const cases = [
    ['local, nothing', {}, [true, false], 'Choose a local GGUF to get started.', ['Load model', false], ['Unload / clean up', false], 'Stopped', true, false],
    ['local, selected', selected, [true, false], 'Selected GGUF · press Load model to start.', ['Load model', false], ['Unload / clean up', false], 'Stopped', false, false],
    ['local, loaded', Object.assign({ modelLoaded: true }, selected), [true, true], 'Unload the current model to choose another GGUF.', ['Reuse loaded model', false], ['Unload', false], 'Running in background', false, false],
    ['local, core loading', Object.assign({}, selected, loading), [true, true], 'Finish or cancel the model load first.', ['Load model', true], ['Unload / clean up', false], 'Stopped', false, false],
    ['local, page loading', Object.assign({ loadProgressActive: true }, selected), [true, true], 'Finish or cancel the model load first.', ['Load model', true], ['Unload / clean up', false], 'Stopped', false, false],
    ['local, choosing', { modelSelectionBusy: true }, [true, true], 'Choosing GGUF…', ['Load model', true], ['Unload / clean up', false], 'Stopped', true, false],
    ['bare local, loaded', { backendMode: 'local', modelLoaded: true }, [true, true], 'Unload the current model to choose another GGUF.', ['Reuse loaded model', false], ['Unload', false], 'Running in background', true, false],
    ['engine choice pending', { nativeBackendKnown: false }, [false, false], 'Choose a local GGUF to get started.', ['Load model', false], ['Unload / clean up', false], 'Stopped', true, false],
    ['external, offline', { backendMode: 'external' }, [false, false], 'Choose a local GGUF to get started.', ['Connect', false], ['Unload', true], 'External offline', true, true],
    ['external, connected', { backendMode: 'external', modelLoaded: true }, [false, true], 'Unload the current model to choose another GGUF.', ['Reconnect', false], ['Unload', true], 'External connected', true, true],
    ['fenn4, starting', { backendMode: 'fenn4' }, [false, false], 'Choose a local GGUF to get started.', ['Connect', false], ['Unload', true], 'Fenn4 loading/offline', true, true],
    ['fenn4, ready', { backendMode: 'fenn4', modelLoaded: true }, [false, true], 'Unload the current model to choose another GGUF.', ['Reconnect', false], ['Unload', true], 'Fenn4 ready', true, true],
  ];
  for (const [name, extra, change, note, load, unload, engine, restart, stop] of cases) {
    const v = app.loadActionView(card(extra));
    assert.deepEqual([v.changeVisible, v.changeDisabled], change, name);
    assert.equal(v.note, note, name);
    assert.deepEqual([v.loadText, v.loadDisabled], load, name);
    assert.deepEqual([v.unloadText, v.unloadDisabled], unload, name);
    assert.equal(v.engineText, engine, name);
    assert.equal(v.restartDisabled, restart, name);
    assert.equal(v.stopDisabled, stop, name);
    assert.equal(v.routeBadge, 'Local / OpenAI-compatible', name);
    assert.equal(v.brambledex, false, name);
  }
});

test('in the BrambleDex mode the card gives the chooser and leaves the rest to its panel', () => {
  const idle = app.loadActionView(card({ backendMode: 'brambledex' }));
  assert.equal(idle.brambledex, true);
  assert.equal(idle.changeVisible, true);
  assert.equal(idle.note, 'BrambleDex: choose a Qwen4 GGUF. Other models require experimental compatibility and memory checks.');
  assert.equal(idle.loadText, undefined);
  // Its phases are the operation there, not the core's load flag.
  for (const [phase, disabled] of [['loading', true], ['recovering', true], ['ready', false]]) {
    const v = app.loadActionView(card({ backendMode: 'brambledex', brambledexPhase: phase, runtimeInfo: { modelLoadActive: true } }));
    assert.equal(v.changeDisabled, disabled, phase);
  }
});

test('the format badge reads Moktal for an Inkling-2-Mini- id or a .moktal file', () => {
  const cases = [
    [{ modelLoaded: true, modelId: 'inkling-2-mini-x', selectedModelPath: 'C:\\m\\a.gguf' }, 'Moktal'],
    [{ modelLoaded: false, modelId: 'inkling-2-mini-x', selectedModelPath: 'C:\\m\\a.gguf' }, 'GGUF'],
    [{ modelLoaded: false, modelId: 'INKLING-2-MINI-Q4' }, 'Moktal'],
    [{ modelLoaded: true, modelId: '', selectedModelPath: 'D:\\models\\candidate.MOKTAL' }, 'Moktal'],
    [{ modelLoaded: false, selectedModelPath: '', selectedModelName: 'x.moktal' }, 'Moktal'],
    [{ modelLoaded: true, modelId: 'qwen.gguf', selectedModelPath: 'D:\\m\\x.moktal' }, 'GGUF'],
    [{ modelId: 'inkling-2-mini' }, 'GGUF'],
  ];
  for (const [view, format] of cases) assert.equal(app.modelFormatName(view), format, JSON.stringify(view));
});

test('the card name and size per situation', () => {
  const running = { path: 'C:\\m\\run.gguf', name: 'run.gguf', sizeBytes: 2 * GiB };
  const cases = [
    [{ backendMode: 'external', modelId: 'Hermes-3' }, { name: 'Hermes-3', size: 'Remote' }],
    [{ backendMode: 'fenn4', modelId: '' }, { name: 'External model', size: 'Remote' }],
    [{ backendMode: 'brambledex' }, null],
    [{ runningModel: running, selectedModelPath: 'C:\\m\\a.gguf', selectedModelName: 'a.gguf' }, { name: 'run.gguf', size: '2.00 GB' }],
    [{ runningModel: { name: 'run.gguf' } }, { name: 'run.gguf', size: 'GGUF' }],
    [{ selectedModelPath: 'C:\\m\\a.gguf', selectedModelName: 'a.gguf', selectedModelSize: 1.5 * GiB }, { name: 'a.gguf', size: '1.50 GB' }],
    [{ selectedModelPath: 'C:\\m\\a.gguf', modelId: 'id' }, { name: 'id', size: 'GGUF' }],
    [{ selectedModelPath: 'C:\\m\\a.gguf', modelId: '' }, { name: 'Selected GGUF', size: 'GGUF' }],
    [{}, { name: 'No model selected', size: '—' }],
  ];
  for (const [view, expected] of cases) {
    assert.deepEqual(app.modelCardIdentity(Object.assign({ backendMode: 'local' }, view)), expected, JSON.stringify(view));
  }
});

test('a load sends exactly the ten launch values', () => {
  const s = {
    selectedModelPath: 'C:\\m\\a.gguf', context: 32768, parallelSlots: 2, flashAttention: false,
    speculativeMode: 'draft', draftModelPath: 'C:\\m\\d.gguf', draftTokens: 4, mode: 'speed',
  };
  const args = app.startLocalModelArgs(s, true);
  assert.equal(JSON.stringify(args), JSON.stringify({
    modelPath: 'C:\\m\\a.gguf', context: 32768, parallelSlots: 2, flashAttention: false, speculativeDecoding: true,
    speculativeMode: 'draft', draftModelPath: 'C:\\m\\d.gguf', draftTokens: 4, performanceMode: 'speed', forceReload: true,
  }));
  const normal = app.startLocalModelArgs(Object.assign({}, s, { speculativeMode: 'normal', draftModelPath: '' }), false);
  assert.equal(normal.speculativeDecoding, false);
  assert.equal(normal.forceReload, false);
  assert.deepEqual(Object.keys(app.launchArgs(s)), Object.keys(args).slice(0, 9));
});

test('a model trained for less context keeps the requested preference and says so', () => {
  const capped = app.contextCapView(65536, 32768, 'Auto');
  assert.equal(capped.hint, '32K effective context');
  assert.equal(capped.warning, 'Context limited by this model: requested 65,536 tokens, but llama-server supports 32,768 for this GGUF. ' +
    'The model is loaded and usable. Choose a GGUF trained for 65,536+ tokens to use the full requested context.');
  assert.deepEqual(capped.status, { text: 'Model ready · 32K effective (64K requested)', kind: 'warn' });
  const full = app.contextCapView(65536, 65536, 'Max speed');
  assert.equal(full.warning, null);
  assert.equal(full.hint, '64K effective context');
  assert.deepEqual(full.status, { text: 'Model loaded · Max speed', kind: 'ok' });
});

test('the ready rows name the draft model only for a draft plan', () => {
  assert.deepEqual(app.loadedInferenceRows('Auto', { speculativeMode: 'draft-simple', draftModelName: 'd.gguf', draftTokens: 3 }),
    [['Auto', 'Loaded · run inference to measure'], ['Draft mode', 'd.gguf · 3 tokens']]);
  assert.deepEqual(app.loadedInferenceRows('Auto', { speculativeMode: 'ngram-simple' }), [['Auto', 'Loaded · run inference to measure']]);
  assert.deepEqual(app.loadedInferenceRows('Auto', null), [['Auto', 'Loaded · run inference to measure']]);
});

test('joining the start-up load: the selected file, another file, a stop, still loading', () => {
  const selected = 'C:\\Models\\Qwen.gguf';
  assert.deepEqual(app.joinedLoadOutcome({ modelReady: true, runningModel: { path: 'c:\\models\\QWEN.GGUF' } }, selected),
    { text: 'Model loaded by the startup service.' });
  assert.deepEqual(app.joinedLoadOutcome({ modelReady: true, runningModel: { path: 'C:\\Models\\Other.gguf' } }, selected), {
    error: 'Another model finished loading (C:\\Models\\Other.gguf), not the selected GGUF. Choose Load model to switch explicitly.',
  });
  assert.deepEqual(app.joinedLoadOutcome({ modelReady: false, modelLoadActive: false }, selected), {
    error: 'The automatic model load stopped before becoming ready. See Activity Logs for the engine failure.',
  });
  assert.equal(app.joinedLoadOutcome({ modelReady: false, modelLoadActive: true }, selected), null);
  // The core may name the running model by its path alone.
  assert.deepEqual(app.joinedLoadOutcome({ modelReady: true, runningModel: 'C:\\Models\\qwen.gguf' }, selected),
    { text: 'Model loaded by the startup service.' });
});

test('a model the runtime info names: its record, or its path alone', () => {
  const record = { path: '/models/a.gguf', name: 'a.gguf', sizeBytes: 7 };
  const cases = [
    [record, record],
    ['/models/tiny model.gguf', { path: '/models/tiny model.gguf', name: 'tiny model.gguf', sizeBytes: null }],
    ['C:\\Models\\Qwen.gguf', { path: 'C:\\Models\\Qwen.gguf', name: 'Qwen.gguf', sizeBytes: null }],
    ['', null], [null, null], [{ name: 'a.gguf' }, null], [42, null],
  ];
  for (const [value, identity] of cases) assert.deepEqual(app.modelIdentity(value), identity, JSON.stringify(value));
});

test('a language policy outside auto, th and en is unreadable', () => {
  assert.deepEqual(app.readLanguagePolicy({ reasoning: 'th', response: 'auto' }), { reasoning: 'th', response: 'auto' });
  for (const policy of [{ reasoning: 'fr', response: 'en' }, { reasoning: 'en' }, null, 'en']) {
    assert.equal(app.readLanguagePolicy(policy), null, JSON.stringify(policy));
  }
});

test('the slots help: the running engine\'s slots and context, else the selected ones; the composer hint after an outside load', () => {
  const selected = { parallelSlots: 3, context: 65536 };
  const cases = [
    [null, { slots: 3, context: 65536 }],
    [{ modelReady: false, runtimePlan: { parallelSlots: 1 }, contextWindow: 8192 }, { slots: 3, context: 65536 }],
    [{ modelReady: true, runtimePlan: { parallelSlots: 1 }, contextWindow: 8192 }, { slots: 1, context: 8192 }],
    [{ modelReady: true, runtimePlan: {}, contextWindow: 0 }, { slots: 1, context: 65536 }],
    [{ modelReady: true, runtimePlan: null, contextWindow: 8192 }, { slots: 3, context: 65536 }],
  ];
  for (const [info, reservation] of cases) {
    assert.deepEqual(app.slotReservation(info, selected), reservation, JSON.stringify(info));
  }
  assert.equal(app.slotsHintText({ slots: 3, context: 65536 }), 'Each slot retains the selected context. 3 × 64K reserves 196,608 total ' +
    'tokens and requires more RAM/VRAM; changes take effect after a safe model reload.');
  assert.equal(app.engineContextHint({ modelReady: true, contextWindow: 32768 }, 65536), '32K effective context');
  assert.equal(app.engineContextHint({ modelReady: false, contextWindow: 32768 }, 65536), '64K context');
});

const PLAN = {
  gpuOffload: '36/36 layers', ramStrategy: 'mmap', kvCache: 'q8_0', kvOffload: false, threads: 8, threadsBatch: 16,
  batchSize: 2048, ubatchSize: 512, parallelSlots: 3, visionProjector: 'mmproj.gguf', visionPlacement: 'GPU',
  fitTargetMib: 1024, promptCacheRamMib: 2048, promptCacheReuseTokens: 256, speculativeMode: 'ngram-simple',
  rationale: 'Whole model fits in VRAM.',
};

test('the plan cells and reason line per mode', () => {
  const local = (extra) => app.planCellsView(Object.assign({ backendMode: 'tandrel2', plan: null, hardware: null }, extra));
  assert.deepEqual(local({ plan: PLAN }).cells, {
    gpuOffload: '36/36 layers', ramStrategy: 'mmap', kvCache: 'Q8_0 · CPU RAM', vision: 'mmproj.gguf · GPU',
    threads: '8 / batch 16', batch: '2048 / 512 · P3', vramReserve: '1024 MB', promptCache: '2048 MiB / 256 tokens',
  });
  assert.deepEqual(local({ plan: { speculativeMode: 'normal' } }).cells, {
    gpuOffload: 'Auto', ramStrategy: 'Auto', kvCache: 'AUTO · GPU/Auto', vision: 'Not attached (text-only)',
    threads: 'Auto', batch: 'Auto', vramReserve: 'Auto', promptCache: 'Auto MiB / 0 tokens',
  });
  assert.equal(local({ plan: { batchSize: 512, ubatchSize: 128 } }).cells.batch, '512 / 128 · P1');
  assert.equal(local({ plan: PLAN }).reason, 'Effective acceleration: N-gram · Whole model fits in VRAM.');
  assert.equal(local({ plan: { speculativeMode: 'draft-mtp' }, modelLoaded: true, runtimeSettingsDirty: true }).reason,
    'PREVIEW ONLY — changes are not applied until model reload. Effective acceleration: MTP · Runtime plan calculated from current hardware and model settings.');
  assert.equal(local({ plan: { speculativeMode: 'draft-simple' }, modelLoaded: false, runtimeSettingsDirty: true }).reason,
    'Effective acceleration: Draft GGUF · Runtime plan calculated from current hardware and model settings.');
  assert.equal(local({ plan: PLAN, modelLoaded: true, runtimeSettingsDirty: false }).reason.startsWith('PREVIEW'), false);

  // Without a GPU the KV cache stays in RAM whatever the plan's offload flag says.
  const offloaded = { kvCache: 'q4_0', kvOffload: true };
  const hardware = [
    [{ gpuName: '', selectedCudaUuid: '', vramTotalBytes: 0, logicalCpus: 4 }, 'Q4_0 · CPU RAM'],
    [{ gpuName: 'unknown', selectedCudaUuid: '', vramTotalBytes: 0 }, 'Q4_0 · CPU RAM'],
    [{ gpuName: 'Tesla P100', selectedCudaUuid: 'GPU-1', vramTotalBytes: 0 }, 'Q4_0 · GPU/Auto'],
    [{ gpuName: '', selectedCudaUuid: '', vramTotalBytes: 16 * 1024 ** 3 }, 'Q4_0 · GPU/Auto'],
    [null, 'Q4_0 · GPU/Auto'],
  ];
  for (const [machine, cell] of hardware) {
    assert.equal(local({ plan: offloaded, hardware: machine }).cells.kvCache, cell, JSON.stringify(machine));
  }

  const none = local({});
  assert.deepEqual(Object.values(none.cells), ['Auto-fit', 'mmap + spillover', 'Auto', 'Auto-detect', 'Auto', 'Auto', 'Auto', 'Auto']);
  assert.equal(none.reason, 'Select a GGUF model to calculate the real memory plan.');
  assert.equal(local({ hardware: { logicalCpus: 16 } }).cells.threads, 'Auto (16 logical)');

  for (const mode of ['external', 'fenn4']) {
    const remote = app.planCellsView({ backendMode: mode, plan: PLAN });
    assert.deepEqual(Object.values(remote.cells), ['Remote', 'Remote', 'Remote', 'Remote API', 'Remote', 'External API', 'Remote', 'Remote']);
    assert.equal(remote.reason, 'Memory placement is managed by the external backend.');
  }
  const bramble = (extra) => app.planCellsView(Object.assign({ backendMode: 'brambledex', plan: PLAN, brambledexActiveSlotLimit: 2 }, extra));
  assert.deepEqual(Object.values(bramble({ modelLoaded: true }).cells), ['Tesla P100', 'Adaptive 2–6 GiB · native', 'Native KV · 64K',
    'CPU · on demand', 'Engine managed', 'Native · Parallel 2', '32 GiB startup RAM / 8 GiB live floor', 'Native reuse · SSD auto-save off']);
  assert.equal(bramble({}).cells.batch, 'Native · waiting for handshake');
  assert.equal(bramble({}).reason, 'BrambleDex Qwen4 profile · alternate GGUFs require admission checks and native startup validation.');
  const vision = [
    [{ externalVisionEnabled: true, brambledexVisionStatus: { cpu_loaded: true } }, 'External API (configured)'],
    [{ brambledexVisionStatus: { cpu_loaded: true } }, 'CPU · resident'],
    [{ brambledexVisionStatus: { gpu_loaded: true } }, 'GTX 1650 · legacy runtime'],
    [{ modelLoaded: true }, 'CPU · on demand'],
    [{}, 'CPU · startup warm-up'],
  ];
  for (const [extra, text] of vision) assert.equal(bramble(extra).cells.vision, text, JSON.stringify(extra));
});

test('the RAM and VRAM texts and bars', () => {
  const cases = [
    [{ ramTotalBytes: 32 * GiB, ramAvailableBytes: 3.9 * GiB }, '28.10 GB / 32.00 GB used · LOW FREE RAM', 88],
    [{ ramTotalBytes: 32 * GiB, ramAvailableBytes: 4 * GiB - 1 }, '28.00 GB / 32.00 GB used · LOW FREE RAM', 88],
    [{ ramTotalBytes: 32 * GiB, ramAvailableBytes: 4 * GiB }, '28.00 GB / 32.00 GB used', 88],
    [{ ramTotalBytes: 16 * GiB, ramAvailableBytes: 20 * GiB }, '0.00 GB / 16.00 GB used', 0],
    [{ ramAvailableBytes: 4 * GiB }, 'RAM information unavailable', 0],
  ];
  for (const [info, text, percent] of cases) {
    const v = app.hardwareView(info);
    assert.equal(v.ramText, text);
    assert.equal(v.ramPercent, percent);
  }
  const vram = [
    [{ gpuName: 'Tesla P100', vramTotalBytes: 16 * GiB, vramUsedBytes: 4 * GiB }, 'Tesla P100 • 4.00 GB / 16.00 GB used', 25],
    [{ vramTotalBytes: 8 * GiB, vramFreeBytes: 6 * GiB }, 'GPU • 2.00 GB / 8.00 GB used', 25],
    [{ gpuName: 'Intel UHD' }, 'Intel UHD • dedicated VRAM unavailable', 0],
    [{}, 'GPU/VRAM information unavailable', 0],
  ];
  for (const [info, text, percent] of vram) {
    const v = app.hardwareView(info);
    assert.equal(v.vramText, text);
    assert.equal(v.vramPercent, percent);
  }
});

test('a completed request: measured, estimated, no data, long prompt and a CPU-heavy model', () => {
  const ctx = { profile: 'Auto', context: 65536, selectedModelSize: 15 * GiB, hardware: { vramTotalBytes: 4 * GiB } };
  const measured = app.completedMetricsView({ promptTokensPerSecond: 812.34, completionTokensPerSecond: 1.5, ttftMs: 1234, promptTokens: 9000 }, ctx);
  assert.deepEqual([measured.prompt, measured.output, measured.ttft, measured.badge, measured.highlighted], ['812.3', '1.5', '1.23', 'MEASURED', true]);
  assert.deepEqual(measured.rows, [
    ['Auto', '1.5 tok/s'], ['Prompt', '812.3 tok/s'], ['TTFT', '1.23 sec'], ['Prompt size', '9,000 tokens / 65,536 context'],
    ['Long prompt', 'Keep full 64K context · reuse prefix cache'], ['CPU-heavy 27B', 'Try 4B–8B GGUF for higher tok/s'],
  ]);
  const notHeavy = [
    { selectedModelSize: 11 * GiB },
    { hardware: { vramTotalBytes: 8 * GiB } },
    { hardware: null },
  ];
  for (const extra of notHeavy) {
    const v = app.completedMetricsView({ completionTokensPerSecond: 1.5 }, Object.assign({}, ctx, extra));
    assert.equal(v.rows.some(([label]) => label === 'CPU-heavy 27B'), false, JSON.stringify(extra));
  }
  assert.equal(app.completedMetricsView({ completionTokensPerSecond: 2 }, ctx).rows.some(([l]) => l === 'CPU-heavy 27B'), false);

  const estimated = app.completedMetricsView({ promptTokensPerSecond: 50, completionTokensPerSecond: 20.25, completionRateEstimated: true, ttftMs: -1 }, ctx);
  assert.deepEqual([estimated.output, estimated.ttft, estimated.badge], ['~20.3', '—', 'ESTIMATED']);
  assert.deepEqual(estimated.rows, [['Auto', '~20.3 tok/s'], ['Prompt', '50.0 tok/s'], ['TTFT', 'Streaming only'], ['~ = estimate', 'Backend timing unavailable']]);

  const none = app.completedMetricsView({ promptTokensPerSecond: 'fast', completionTokensPerSecond: -3 }, ctx);
  assert.deepEqual([none.prompt, none.output, none.ttft, none.badge, none.highlighted], ['—', '—', '—', 'NO DATA', false]);
  assert.deepEqual(none.rows, [['Auto', 'No speed reported'], ['Prompt', 'Unavailable'], ['TTFT', 'Streaming only']]);
});

test('the engine log\'s last acceptance line becomes a row', () => {
  const log = [
    'srv  update_slots: draft acceptance = 0.25000 (    1 accepted /     4 generated)',
    'other line',
    'draft acceptance = 0.625 (5 accepted / 8 generated)',
  ].join('\n');
  assert.deepEqual(app.draftAcceptanceRow(log, 'draft-simple'), ['Draft acceptance', '62.5% · 5/8 tokens']);
  assert.deepEqual(app.draftAcceptanceRow('draft acceptance=0.5(2 accepted/4 generated)', 'ngram-simple'), ['N-gram acceptance', '50.0% · 2/4 tokens']);
  assert.equal(app.draftAcceptanceRow('slot released\nprompt done', 'draft-mtp'), null);
});

test('the draft check texts', () => {
  assert.equal(app.draftCheckText({ compatible: true, tokens: 151936, warning: 'Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not guaranteed.' }),
    'Compatible vocabulary (151,936 tokens). Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not guaranteed.');
  assert.equal(app.draftCheckText({ tokens: 0, warning: '' }), 'Compatible vocabulary (0 tokens).');
});

test('the backend configuration read from the dialog per mode', () => {
  const view = { internalLlamaBase: INTERNAL, selectedModelName: 'qwen.gguf', modelId: 'id', llamaServerPath: 'C:\\llama\\llama-server.exe' };
  const form = { baseUrl: '  https://api.example/v1  ', model: '  ', apiKey: ' ******** ', llamaServerPath: ' D:\\ls.exe ' };
  const read = (mode, extra = {}, f = form) => app.backendConfigFromForm(f, Object.assign({}, view, { backendMode: mode }, extra));
  assert.deepEqual(read('external'), { mode: 'external', baseUrl: 'https://api.example/v1', apiKey: '********', model: 'local-model', llamaServerPath: 'C:\\llama\\llama-server.exe' });
  assert.equal(read('external', {}, Object.assign({}, form, { model: ' Hermes-3 ', apiKey: 'sk-new' })).model, 'Hermes-3');
  for (const mode of ['tandrel2', 'local']) {
    assert.deepEqual(read(mode), { mode, baseUrl: INTERNAL, apiKey: '', model: 'qwen.gguf', llamaServerPath: 'D:\\ls.exe' });
  }
  assert.equal(read('local', { selectedModelName: null }).model, 'id');
  assert.equal(read('local', { selectedModelName: null, modelId: '' }).model, 'local-model');
  assert.deepEqual(read('fenn4'), { mode: 'fenn4', baseUrl: 'http://127.0.0.1:8132/v1', apiKey: '', model: 'fenn4_120b', llamaServerPath: 'C:\\llama\\llama-server.exe' });
  assert.deepEqual(read('brambledex'), { mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', apiKey: '', model: 'brambledex-lab', llamaServerPath: 'C:\\llama\\llama-server.exe' });
});

test('the fast-model selection text', () => {
  assert.equal(app.fastModelSelectedText('tiny.gguf'), 'Selected tiny.gguf. The running model has NOT been stopped. When Hermes has no ' +
    "active request, press Load model to activate this GGUF. Then update Hermes's Model ID to match.");
});
