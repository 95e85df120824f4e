'use strict';
// Page runs of Runtime & performance: the launch settings and their messages, the plan preview
// and its cells, the hardware card, the latest-inference card and the draft check, and the
// keyboard over the settings and the card's buttons.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage, SETTINGS_KEY } = require('./support/fake_runtime');

const harness = fileHarness();
const GiB = 1024 ** 3;
const MODEL = { path: 'C:\\Models\\Gemma-27B-Q4_K_M.gguf', name: 'Gemma-27B-Q4_K_M.gguf', sizeBytes: 15 * GiB };
const RUNNING_PLAN = {
  performanceMode: 'auto', gpuOffload: '20/62 layers', ramStrategy: 'mmap + spillover', kvCache: 'q8_0', kvOffload: false, threads: 8,
  threadsBatch: 16, batchSize: 1024, ubatchSize: 256, parallelSlots: 3, fitTargetMib: 512, promptCacheRamMib: 4096,
  promptCacheReuseTokens: 256, speculativeMode: 'draft-simple', draftModelName: 'gemma-2b.gguf', draftTokens: 3, rationale: 'Partial offload fits 4 GiB VRAM.',
};
const PREVIEW_PLAN = Object.assign({}, RUNNING_PLAN, { gpuOffload: '2/62 layers', speculativeMode: 'normal', rationale: 'Little VRAM is free.' });
const HARDWARE = { ramTotalBytes: 32 * GiB, ramAvailableBytes: 3.9 * GiB, vramTotalBytes: 4 * GiB, vramUsedBytes: 3 * GiB, gpuName: 'GTX 1650', logicalCpus: 12 };

async function runtimePage(info, answers = {}, extra = {}) {
  const page = await harness.open({
    storage: extra.storage || settingsStorage(),
    shell: coreShell(info, {
      answers: Object.assign({ set_backend_config: {}, get_hardware_info: HARDWARE, preview_runtime_plan: PREVIEW_PLAN, get_language_policy: { reasoning: 'auto', response: 'auto' } }, answers),
      errors: extra.errors,
      hold: extra.hold,
    }),
  });
  await page.started();
  await page.page.click('[data-page="runtimeSection"]');
  await page.waitFor(() => document.getElementById('refreshHardwareButton').textContent === 'Refresh' && !document.getElementById('refreshHardwareButton').disabled);
  return page;
}

const cells = (page) => page.page.$$eval('[data-plan-cell]', (els) => els.map((e) => e.textContent));
const rows = (page) => page.page.$$eval('#latestInferenceRows dt, #latestInferenceRows dd', (els) => {
  const out = [];
  for (let i = 0; i < els.length; i += 2) out.push([els[i].textContent, els[i + 1].textContent]);
  return out;
});

test('without a model the plan has its placeholders; a context change writes the record and previews, with no "Apply & reload"', async () => {
  const page = await runtimePage({});
  assert.deepEqual(await cells(page), ['Auto-fit', 'mmap + spillover', 'Auto', 'Auto-detect', 'Auto (12 logical)', 'Auto', 'Auto', 'Auto']);
  assert.equal(await page.text('#planReason'), 'Select a GGUF model to calculate the real memory plan.');
  await page.screenshot('runtime-without-plan');
  const status = await page.text('#chatStatusText');
  await page.page.select('#contextSelect', '32768');
  await page.waitFor(() => JSON.parse(localStorage.getItem('vellumo.settings.v2')).context === 32768);
  assert.equal(await page.text('#contextHint'), '32K context');
  assert.equal(await page.text('#loadModelButton'), 'Load model');
  assert.equal(await page.text('#chatStatusText'), status);
  page.assertClean();

  const selected = await runtimePage({ selectedModel: MODEL });
  const previews = async () => (await selected.callsOf('preview_runtime_plan')).length;
  const before = await previews();
  await selected.page.select('#contextSelect', '16384');
  await selected.waitFor((n) => window.__fakeShell.calls.filter((c) => c.command === 'preview_runtime_plan').length === n + 1, before);
  const [preview] = (await selected.callsOf('preview_runtime_plan')).slice(-1);
  assert.equal(JSON.stringify(preview.args), JSON.stringify({
    modelPath: MODEL.path, context: 16384, parallelSlots: 3, flashAttention: true, speculativeDecoding: false, speculativeMode: 'normal',
    draftModelPath: '', draftTokens: 3, performanceMode: 'auto',
  }));
  await selected.waitForText('#planReason', 'Effective acceleration: Normal · Little VRAM is free.');
  assert.equal(await selected.text('#loadModelButton'), 'Load model');
  assert.equal(JSON.parse(await selected.storage(SETTINGS_KEY)).context, 16384);
  selected.assertClean();
});

test('a loaded engine keeps its plan across a hardware refresh; a changed setting previews with "PREVIEW ONLY"', async () => {
  const page = await runtimePage({ modelReady: true, selectedModel: MODEL, runningModel: MODEL, runtimePlan: RUNNING_PLAN });
  const running = ['20/62 layers', 'mmap + spillover', 'Q8_0 · CPU RAM', 'Not attached (text-only)', '8 / batch 16', '1024 / 256 · P3', '512 MB', '4096 MiB / 256 tokens'];
  assert.deepEqual(await cells(page), running);
  await page.screenshot('runtime-with-plan');
  await page.page.click('#refreshHardwareButton');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_hardware_info').length === 2 && !document.getElementById('refreshHardwareButton').disabled);
  assert.equal((await page.callsOf('preview_runtime_plan')).length, 0);
  assert.deepEqual(await cells(page), running);
  assert.equal(await page.text('#planReason'), 'Effective acceleration: Draft GGUF · Partial offload fits 4 GiB VRAM.');

  await page.page.click('[data-action="performance-mode"][data-value="speed"]');
  await page.waitForText('#planReason', 'PREVIEW ONLY — changes are not applied until model reload. Effective acceleration: Normal · Little VRAM is free.');
  assert.equal(await page.text('#loadModelButton'), 'Apply & reload');
  assert.equal(await page.text('#chatStatusText'), 'Max speed selected — reload model to apply');
  assert.equal(await page.text('#turboFitBadge'), 'SPEED');
  assert.deepEqual(await rows(page), [['Max speed', 'Apply profile, then run inference']]);
  assert.equal((await page.callsOf('preview_runtime_plan'))[0].args.performanceMode, 'speed');
  page.assertClean();
});

test('on a machine without a GPU the KV cache cell reads CPU RAM; with one the plan\'s offload flag decides', async () => {
  // As the core answers without a CUDA device: the display adapter's name, no VRAM.
  const cpuOnly = { ramTotalBytes: 32 * GiB, ramAvailableBytes: 20 * GiB, vramTotalBytes: 0, vramUsedBytes: 0, gpuName: 'unknown', selectedCudaUuid: '', logicalCpus: 12 };
  const plan = Object.assign({}, RUNNING_PLAN, { kvCache: 'q4_0', kvOffload: true });
  const loaded = { modelReady: true, selectedModel: MODEL, runningModel: MODEL, runtimePlan: plan };
  const page = await runtimePage(loaded, { get_hardware_info: cpuOnly, preview_runtime_plan: plan });
  assert.equal(await page.text('[data-plan-cell="kvCache"]'), 'Q4_0 · CPU RAM');
  page.assertClean();

  const gpu = await runtimePage(loaded, { preview_runtime_plan: plan });
  assert.equal(await gpu.text('[data-plan-cell="kvCache"]'), 'Q4_0 · GPU/Auto');
  gpu.assertClean();
});

test('the slots help names the running engine\'s slots and context, and the selected ones while nothing runs', async () => {
  const help = (reservation) => `Each slot retains the selected context. ${reservation} total tokens and requires more RAM/VRAM; ` +
    'changes take effect after a safe model reload.';
  // The engine runs one slot at 8K while three are selected (pending until a reload).
  const plan = Object.assign({}, RUNNING_PLAN, { parallelSlots: 1 });
  const page = await runtimePage({ modelReady: true, selectedModel: MODEL, runningModel: MODEL, contextWindow: 8192, runtimePlan: plan }, { preview_runtime_plan: plan });
  assert.equal(await page.page.$eval('#parallelSelect', (el) => el.value), '3');
  assert.equal(await page.text('#parallelHint'), help('1 × 8K reserves 8,192'));
  page.assertClean();

  const idle = await runtimePage({ selectedModel: MODEL });
  assert.equal(await idle.text('#parallelHint'), help('3 × 64K reserves 196,608'));
  await idle.page.select('#parallelSelect', '2');
  await idle.page.select('#contextSelect', '16384');
  assert.equal(await idle.text('#parallelHint'), help('2 × 16K reserves 32,768'));
  idle.assertClean();
});

test('each launch control\'s message while a model is loaded', async () => {
  const page = await runtimePage({ modelReady: true, selectedModel: MODEL, runtimePlan: RUNNING_PLAN, backend: { mode: 'local' } });
  const cases = [
    [() => page.page.select('#contextSelect', '8192'), '8K context selected — reload model to apply', (s) => s.context === 8192],
    [() => page.page.select('#parallelSelect', '1'), 'Parallel 1 requested — reload safely when no inference is active', (s) => s.parallelSlots === 1],
    [() => page.page.select('#accelerationSelect', 'ngram'), 'Acceleration policy changed — apply & reload only when Hermes is idle. Normal restores the previous engine configuration.', (s) => s.speculativeMode === 'ngram' && s.speculativeDecoding === true],
    [() => page.page.click('#flashAttentionSwitch'), 'Flash Attention disabled — reload model to apply', (s) => s.flashAttention === false],
    [() => page.page.click('#flashAttentionSwitch'), 'Flash Attention enabled — reload model to apply', (s) => s.flashAttention === true],
  ];
  for (const [act, message, stored] of cases) {
    await act();
    assert.equal(await page.text('#chatStatusText'), message);
    assert.equal(await page.text('#loadModelButton'), 'Apply & reload', message);
    assert.ok(stored(JSON.parse(await page.storage(SETTINGS_KEY))), message);
  }
  // Auto-start changes only its switch and the record.
  await page.page.click('#autoStartSwitch');
  assert.equal(await page.page.$eval('#autoStartSwitch', (el) => el.getAttribute('aria-checked')), 'true');
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).autoStartModel, true);
  assert.equal(await page.text('#chatStatusText'), 'Flash Attention enabled — reload model to apply');
  page.assertClean();
});

test('the hardware card: low free RAM, the snapshot event, and a failed detection', async () => {
  const page = await runtimePage({});
  assert.equal(await page.text('#ramText'), '28.10 GB / 32.00 GB used · LOW FREE RAM');
  assert.equal(await page.text('#vramText'), 'GTX 1650 • 3.00 GB / 4.00 GB used');
  assert.equal(await page.page.$eval('#ramBar', (el) => el.style.width), '88%');
  await page.page.evaluate(() => {
    window.__snapshots = [];
    document.addEventListener('brambledex-hardware-snapshot', (e) => window.__snapshots.push(e.detail));
  });
  await page.page.click('#refreshHardwareButton');
  await page.waitFor(() => window.__snapshots.length === 1);
  assert.deepEqual(await page.page.evaluate(() => window.__snapshots[0]), { ramTotalBytes: 32 * GiB, ramAvailableBytes: 3.9 * GiB });
  await page.shell('setError', 'get_hardware_info', 'Hardware detection failed: worker gone');
  await page.page.click('#refreshHardwareButton');
  await page.waitForText('#ramText', 'Hardware detection failed: worker gone');
  assert.equal(await page.text('#vramText'), 'Hardware detection failed');
  assert.equal(await page.text('#refreshHardwareButton'), 'Refresh');
  page.assertClean();
});

test('completed requests: the cards, an old id changes nothing, CPU-heavy, and the draft acceptance from the log', async () => {
  const log = 'srv  update_slots: id  0 | task 7 | n_draft = 3\nsrv  update_slots: draft acceptance = 0.625 (5 accepted / 8 generated)\nslot release';
  const page = await runtimePage({ modelReady: true, selectedModel: MODEL, runtimePlan: RUNNING_PLAN }, { get_engine_log_tail: log });
  const entry = (id, metrics, extra = {}) => Object.assign({ id, stage: 'response', level: 'success', metrics }, extra);
  const show = (e) => page.page.evaluate((x) => showCompletedInferenceMetrics(x), e);
  await show(entry(7, { promptTokensPerSecond: 95.44, completionTokensPerSecond: 1.5, ttftMs: 2310, promptTokens: 1200 }));
  await page.waitFor(() => document.getElementById('latestInferenceRows').textContent.includes('Draft acceptance'));
  const [tail] = await page.callsOf('get_engine_log_tail');
  assert.deepEqual(tail.args, { lines: 180 });
  assert.deepEqual(await rows(page), [
    ['Auto', '1.5 tok/s'], ['Prompt', '95.4 tok/s'], ['TTFT', '2.31 sec'], ['Prompt size', '1,200 tokens / 65,536 context'],
    ['CPU-heavy 27B', 'Try 4B–8B GGUF for higher tok/s'], ['Draft acceptance', '62.5% · 5/8 tokens'],
  ]);
  assert.deepEqual(await page.page.evaluate(() => ['metricPrompt', 'metricOutput', 'metricTtft', 'latestInferenceBadge'].map((id) => document.getElementById(id).textContent)),
    ['95.4', '1.5', '2.31', 'MEASURED']);
  // Not above the last id, or not a successful response: nothing changes.
  for (const other of [entry(7, { completionTokensPerSecond: 50 }), entry(3, { completionTokensPerSecond: 50 }), entry(9, { completionTokensPerSecond: 50 }, { stage: 'queue' }), entry(10, { completionTokensPerSecond: 50 }, { level: 'error' })]) {
    await show(other);
    assert.equal(await page.text('#metricOutput'), '1.5', JSON.stringify(other));
  }
  // A log without an acceptance line adds no row.
  await page.shell('setAnswer', 'get_engine_log_tail', 'slot release\nall slots idle');
  await show(entry(11, { completionTokensPerSecond: 30.04, completionRateEstimated: true }));
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_engine_log_tail').length === 2);
  await page.advance(0);
  assert.deepEqual(await rows(page), [['Auto', '~30.0 tok/s'], ['Prompt', 'Unavailable'], ['TTFT', 'Streaming only'], ['~ = estimate', 'Backend timing unavailable']]);
  assert.equal(await page.text('#latestInferenceBadge'), 'ESTIMATED');
  page.assertClean();
});

test('the draft GGUF: choosing one runs the compatibility check; a refusal says it is not usable', async () => {
  const draft = { path: 'C:\\Models\\draft\\gemma-2b.gguf', name: 'gemma-2b.gguf', sizeBytes: 1.5 * GiB };
  const compatible = { compatible: true, warning: 'Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not guaranteed.', tokens: 151936 };
  const page = await runtimePage({ selectedModel: MODEL }, { choose_draft_model: draft, check_draft_compatibility: compatible });
  assert.equal(await page.page.$eval('#draftSettings', (el) => el.hidden), true);
  await page.page.select('#accelerationSelect', 'draft');
  assert.equal(await page.page.$eval('#draftSettings', (el) => el.hidden), false);
  assert.equal(await page.text('#draftCompatibility'), 'Select both a target GGUF and a lightweight draft GGUF. No engine will be stopped during this check.');
  await page.page.click('#chooseDraftButton');
  await page.waitForText('#draftCompatibility', 'Compatible vocabulary (151,936 tokens). Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not guaranteed.');
  assert.equal(await page.text('#draftModelLabel'), 'gemma-2b.gguf · 1.50 GB');
  const [check] = await page.callsOf('check_draft_compatibility');
  assert.deepEqual(check.args, { modelPath: MODEL.path, draftModelPath: draft.path });
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).draftModelPath, draft.path);
  page.assertClean();

  const refused = await runtimePage({ selectedModel: MODEL }, { choose_draft_model: draft }, { errors: { check_draft_compatibility: 'Draft tokenizer mismatch: tokenizer.ggml.pre. Leave speculative decoding off.' } });
  await refused.page.select('#accelerationSelect', 'mtp');
  await refused.page.click('#chooseDraftButton');
  await refused.waitForText('#draftCompatibility', 'Draft not usable: Draft tokenizer mismatch: tokenizer.ggml.pre. Leave speculative decoding off. Leave speculative decoding disabled until fixed.');
  refused.assertClean();
});

test('the remote modes disable the launch controls and show the remote cells', async () => {
  const page = await runtimePage({ backend: { mode: 'external', baseUrl: 'http://10.0.0.5/v1', model: 'Hermes-3' } }, { test_backend: 'Connected: http://10.0.0.5/v1' });
  assert.deepEqual(await cells(page), ['Remote', 'Remote', 'Remote', 'Remote API', 'Remote', 'External API', 'Remote', 'Remote']);
  assert.equal(await page.text('#planReason'), 'Memory placement is managed by the external backend.');
  const disabled = await page.page.evaluate(() => ['contextSelect', 'parallelSelect', 'accelerationSelect', 'flashAttentionSwitch', 'autoStartSwitch']
    .map((id) => document.getElementById(id).disabled).concat([...document.querySelectorAll('[data-action="performance-mode"]')].map((b) => b.disabled)));
  assert.deepEqual(disabled, [true, true, true, true, false, true, true, true]);
  assert.equal(await page.text('#turboFitBadge'), 'REMOTE');
  assert.equal(await page.text('#turboFitActionButton'), 'Test backend connection');
  assert.equal(await page.text('#engineStateText'), 'External connected');
  page.assertClean();
});

test('Tab reaches the segments, selects, switches and card buttons; Space and Enter work them', async () => {
  const page = await runtimePage({ selectedModel: MODEL }, { stop_local_model: null });
  const focused = () => page.page.evaluate(() => document.activeElement.id || document.activeElement.dataset.value);
  const press = (key) => page.page.keyboard.press(key);
  const tabs = async (from, count) => {
    await page.page.focus(from);
    const reached = [];
    for (let i = 0; i < count; i++) {
      await press('Tab');
      reached.push(await focused());
    }
    return reached;
  };
  assert.deepEqual(await tabs('#runtimeEngineResetButton', 13), ['apiSettingsButton', 'auto', 'speed', 'size', 'contextSelect', 'parallelSelect', 'accelerationSelect',
    'flashAttentionSwitch', 'autoStartSwitch', 'turboFitActionButton', 'restartEngineButton', 'stopEngineButton', 'refreshHardwareButton']);
  await page.page.focus('[data-action="performance-mode"][data-value="size"]');
  await press('Space');
  assert.equal(await page.page.evaluate(() => state.mode), 'size');
  await page.page.focus('[data-action="performance-mode"][data-value="speed"]');
  await press('Enter');
  assert.equal(await page.page.evaluate(() => state.mode), 'speed');
  await page.page.focus('#parallelSelect');
  await press('ArrowUp');
  assert.equal(await page.page.evaluate(() => state.parallelSlots), 2);
  await page.page.focus('#flashAttentionSwitch');
  await press('Space');
  assert.equal(await page.page.evaluate(() => state.flashAttention), false);
  await press('Enter');
  assert.equal(await page.page.evaluate(() => state.flashAttention), true);
  await page.page.focus('#stopEngineButton');
  await press('Enter');
  await page.waitForText('#chatStatusText', 'Model unloaded; API remains available in the background');

  // The model card's buttons, in the Models workspace.
  await page.page.click('[data-page="modelsSection"]');
  assert.deepEqual(await tabs('#accentButton', 3), ['changeModelButton', 'unloadModelButton', 'loadModelButton']);
  await page.page.focus('#unloadModelButton');
  await press('Space');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'stop_local_model').length === 2);
  await page.shell('hold', 'start_local_model');
  await page.page.focus('#loadModelButton');
  await press('Enter');
  await page.waitFor(() => window.__fakeShell.heldCount('start_local_model') === 1);
  page.assertClean();
});
