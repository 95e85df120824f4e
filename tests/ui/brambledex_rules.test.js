'use strict';
// The BrambleDex rules of the page, without a window: the pinned values against the core's, the
// Lab receipt check, the controller's texts and argument rules, the model card's BrambleDex
// states, the readiness cells, the slot group, the P100 power panel and the memory panel's
// validators, values and sizing note.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const app = require('../../ui/app.js');
const preview = require('../../ui/brambledex-runtime-preview.js');
const memory = require('../../ui/brambledex-memory.js');

const SRC = path.resolve(__dirname, '..', '..', 'src');
const GiB = 2 ** 30;

test('the page pins the candidate and its digest the core pins', () => {
  const ids = fs.readFileSync(path.join(SRC, 'catalog/lab/runtime_v110_lab_preview.h'), 'utf8');
  const pins = fs.readFileSync(path.join(SRC, 'catalog/lab/lab_pins.h'), 'utf8');
  assert.equal(preview.CANDIDATE, /kBrambleDexCandidateId = "([^"]+)"/.exec(ids)[1]);
  assert.equal(preview.PINNED_SHA, /\.brambledex = "([0-9a-f]{64})"/.exec(pins)[1]);
});

function receipt(extra = {}) {
  return Object.assign({
    candidate_id: preview.CANDIDATE,
    status: 'verified_preview',
    binary_verified: true,
    stable_default: 'llama.cpp',
    build_version: 'v0.2.20-bramble.12',
    sm: 60,
    binary_sha256: preview.PINNED_SHA,
    ready_to_launch: false,
    approved_for_activation: false,
    remaining_gates: ['Native smoke test on the P100'],
  }, extra);
}

test('the Lab receipt: exactly the pinned build that allows nothing', () => {
  assert.equal(preview.checkPreviewReceipt(receipt()).candidate_id, preview.CANDIDATE);
  assert.equal(preview.checkPreviewReceipt(receipt({ remaining_gates: Array(16).fill('g'.repeat(240)) })).sm, 60);
  const refused = [
    { remaining_gates: Array(17).fill('gate') },
    { remaining_gates: ['ok', ''] },
    { remaining_gates: ['  '] },
    { remaining_gates: ['g'.repeat(241)] },
    { remaining_gates: [] },
    { ready_to_launch: true },
    { approved_for_activation: true },
    { binary_sha256: 'a'.repeat(64) },
    { sm: '60' },
    { status: 'verified' },
  ];
  for (const extra of refused) {
    assert.throws(() => preview.checkPreviewReceipt(receipt(extra)), { message: 'Invalid or unsafe preview receipt' }, JSON.stringify(extra).slice(0, 60));
  }
  assert.throws(() => preview.checkPreviewReceipt(null), { message: 'Invalid or unsafe preview receipt' });
  assert.equal(preview.identityText(receipt()), `v0.2.20-bramble.12 · CUDA SM60 · SHA-256 ${preview.PINNED_SHA}`);
});

test('the controller: its status line, the start arguments and the power retry', () => {
  assert.equal(preview.controllerStatusText({ detail: 'Ready' }), 'Ready');
  assert.equal(preview.controllerStatusText({ detail: 'Ready', runtimeHealth: { state: 'degraded', temperature: 71, age_seconds: 2, source: 'nvml', reason: 'retrying' } }),
    'Ready · GPU health: DEGRADED · 71°C · sample 2.0s old · nvml · retrying');
  assert.deepEqual(['1', '4', '0', '5', '2.5', '', 'x'].map(preview.slotLimitValue), [1, 4, 4, 4, 4, 4, 4]);
  assert.deepEqual(['150', '', '0', '1001', '12.5', undefined].map(preview.powerLimitValue), [150, null, null, null, null, null]);
  const p100 = { powerMinW: 125, powerMaxW: 250 };
  assert.equal(preview.powerRetryWatts(p100, null), 125);
  assert.equal(preview.powerRetryWatts(p100, 200), 200);
  assert.equal(preview.powerRetryWatts(p100, 300), null);
  assert.equal(preview.powerRetryWatts({ powerMinW: 0, powerMaxW: 250 }, 100), null);
  assert.equal(preview.powerRetryWatts({ powerMinW: 125, powerMaxW: 1200 }, 200), null);
  assert.equal(preview.powerRetryWatts(null, 200), null);
  const marked = 'GPU_POWER_PERMISSION_REQUIRED: elevation needed';
  assert.deepEqual([[marked, true], [marked, false], ['Load cancelled', true]].map(([e, a]) => preview.needsPowerSetup(new Error(e), a)), [true, false, false]);
});

test('a status report: slots in range, vision only when ready, the status line kind', () => {
  const six = app.brambleDexStatusFields({ ready: true, phase: 'ready', batchSlots: 6 });
  assert.deepEqual([six.brambledexBatchSlots, six.brambledexActiveSlotLimit], [1, 1]);
  const four = app.brambleDexStatusFields({ ready: true, phase: 'ready', batchSlots: 4, activeSlotLimit: 2, localVision: true, localVisionStatus: { phase: 'idle' } });
  assert.deepEqual([four.brambledexBatchSlots, four.brambledexActiveSlotLimit, four.brambledexLocalVision], [4, 2, true]);
  const stopped = app.brambleDexStatusFields({ ready: false, phase: 'stopped', batchSlots: 4, activeSlotLimit: 2, localVision: true, localVisionStatus: { phase: 'idle' } });
  assert.deepEqual([stopped.brambledexActiveSlotLimit, stopped.brambledexLocalVision, stopped.brambledexVisionStatus], [1, false, null]);
  const line = (status) => app.brambleDexReportLine(app.brambleDexStatusFields(status));
  assert.deepEqual(line({ ready: true, phase: 'ready', detail: 'Ready', admissionReason: 'GPU_COOLING: 84C' }), { text: 'GPU_COOLING: 84C', kind: 'warn' });
  assert.deepEqual(line({ ready: true, phase: 'ready', detail: 'Ready', runtimeHealth: { state: 'ready' } }), { text: 'Ready', kind: 'ok' });
  assert.deepEqual(line({ ready: true, phase: 'ready', detail: 'Ready', runtimeHealth: { state: 'error' } }), { text: 'Ready', kind: 'bad' });
  assert.deepEqual(line({ ready: false, phase: 'error', detail: 'Runner missing' }), { text: 'Runner missing', kind: 'bad' });
  assert.deepEqual(line({ ready: false, phase: 'loading', detail: 'Warming' }), { text: 'Warming', kind: 'warn' });
});

function cardView(extra = {}) {
  return Object.assign({ brambledexPhase: 'stopped', modelLoaded: false, loadProgressActive: false, modelSelectionBusy: false, operationBusy: false,
    brambledexAdmissionReason: null, brambledexRuntimeHealth: null, brambledexDetail: '', brambledexContextCheckpoint: false }, extra);
}

test('the card in the BrambleDex mode: buttons, engine strip and detail line', () => {
  const ready = { brambledexPhase: 'ready', modelLoaded: true };
  const cases = [
    [{}, ['Load model', false, 'Unload model', true, true, 'Stopped · BrambleDex', null]],
    [{ brambledexPhase: 'error', brambledexDetail: '' }, ['Load model', false, 'Unload model', true, true, 'Stopped · check Engine log', 'Runtime unavailable']],
    [{ brambledexPhase: 'loading' }, ['Load model', true, 'Cancel load', false, true, 'Loading · BrambleDex', null]],
    [{ brambledexPhase: 'recovering', brambledexDetail: 'Waiting for the P100' }, ['Load model', true, 'Cancel recovery', false, true, 'Recovering · BrambleDex', 'Waiting for the P100']],
    [ready, ['Load model', true, 'Unload model', false, false, 'Running · BrambleDex', null]],
    [{ operationBusy: true }, ['Load model', true, 'Unload model', true, true, 'Stopped · BrambleDex', null]],
    [Object.assign({ brambledexAdmissionReason: 'GPU_COOLING: 84C' }, ready), ['Load model', true, 'Unload model', false, false, 'Cooling · Model retained',
      'GPU_COOLING: 84C · Context checkpoint: Unavailable · Batch KV restore: Not supported']],
    [Object.assign({ brambledexAdmissionReason: 'PROXY_LOST' }, ready), ['Load model', true, 'Unload model', false, false, 'Safety stop · Guard blocked',
      'PROXY_LOST · Context checkpoint: Unavailable · Batch KV restore: Not supported']],
    [Object.assign({ brambledexAdmissionReason: 'QUEUE_FULL', brambledexContextCheckpoint: true }, ready), ['Load model', true, 'Unload model', false, false,
      'Admission paused · Model retained', 'QUEUE_FULL · Context checkpoint: Configured · Batch KV restore: Not supported']],
    [Object.assign({ brambledexRuntimeHealth: { state: 'degraded', temperature: 71, age_seconds: 2.25, source: 'nvml', guards: { thermal: { state: 'ok', age_seconds: 1 } } } }, ready),
      ['Load model', true, 'Unload model', false, false, 'Degraded · BrambleDex',
        'GPU health: DEGRADED · 71°C · sample 2.3s old · nvml · failures 0 · THERMAL: OK (1.0s) · Context checkpoint: Unavailable · Batch KV restore: Not supported']],
  ];
  for (const [extra, expected] of cases) {
    const v = app.brambleDexCardView(cardView(extra));
    assert.deepEqual([v.loadText, v.loadDisabled, v.unloadText, v.unloadDisabled, v.restartDisabled, v.engineText, v.detail], expected, JSON.stringify(extra));
    assert.equal(v.stopDisabled, v.unloadDisabled);
  }
  assert.deepEqual(app.brambleDexCardIdentity({ selectedModelPath: 'M:\\q.gguf', selectedModelName: 'q.gguf', selectedModelSize: 21474836480 }, true),
    { name: 'q.gguf', size: '20.00 GB · 64K · P100' });
  assert.deepEqual(app.brambleDexCardIdentity({ selectedModelPath: null }, false), { name: 'Qwen4 35B A3B Uncensored', size: 'BrambleDex · 64K' });
  assert.deepEqual(app.brambleDexCardIdentity({ selectedModelPath: null }, true).size, '64K · Tesla P100');
});

test('the readiness cells and the slot group', () => {
  const cells = (extra) => Object.values(app.brambleDexReadinessView(cardView(extra)));
  assert.deepEqual(cells({}), ['Not loaded', 'Not loaded', 'Waiting for model']);
  assert.deepEqual(cells({ brambledexPhase: 'loading' }), ['Starting…', 'Starting…', 'Verification / warm-up']);
  assert.deepEqual(cells({ brambledexPhase: 'recovering' }), ['Starting…', 'Starting…', 'Waiting for stable resources']);
  assert.deepEqual(cells({ brambledexPhase: 'error' }), ['Not loaded', 'Not loaded', 'Startup blocked']);
  assert.deepEqual(cells({ brambledexPhase: 'ready', modelLoaded: true }), ['Ready', 'Not resident · on demand', 'Startup check passed']);
  assert.deepEqual(cells({ brambledexPhase: 'ready', modelLoaded: true, brambledexVisionStatus: { cpu_loaded: true, phase: 'encoding' } })[1], 'Encoding image');
  assert.deepEqual(cells({ brambledexPhase: 'ready', modelLoaded: true, brambledexVisionStatus: { gpu_loaded: true, phase: 'ready' } })[1], 'Ready · resident');
  assert.deepEqual(cells({ externalVisionEnabled: true })[1], 'External API selected');

  const slots = (extra) => app.brambleDexSlotView(cardView(Object.assign({ brambledexSlotLimit: 4, brambledexActiveSlotLimit: 4 }, extra)));
  assert.deepEqual(slots({ brambledexPhase: 'ready', modelLoaded: true, brambledexActiveSlotLimit: 2 }),
    { selected: 4, disabled: false, state: 'Enabled 2 / 4', pending: true, note: 'Saved · applies after unload and load. Running requests unchanged.' });
  assert.deepEqual(slots({ brambledexPhase: 'ready', modelLoaded: true }).note, 'Applied · fixed VRAM allocation.');
  assert.deepEqual([slots({ brambledexPhase: 'loading' }).state, slots({ brambledexPhase: 'loading' }).disabled], ['Starting…', true]);
  assert.deepEqual([slots({}).state, slots({}).note], ['Not loaded', 'Applies on next model load.']);
});

test('the P100 power panel: the range, the outside limit, the note and the buttons', () => {
  const p100 = { name: 'Tesla P100-PCIE-16GB', powerMinW: 125, powerMaxW: 250, powerLimitW: 125 };
  const power = (extra) => app.p100PowerView(Object.assign(cardView(), { reading: p100, wanted: null, busy: false }, extra));
  const eco = power({});
  assert.deepEqual([eco.profile, eco.wattsDisabled, eco.min, eco.max, eco.watts, eco.driver, eco.applyDisabled, eco.removeDisabled],
    ['min', true, 125, 250, 125, '125 W · current driver limit (125–250 W)', false, false]);
  assert.equal(eco.note, 'Eco · minimum supported (125 W) · Applies before next model load. Administrator rights may be required. No change to an active model.');
  const outside = power({ wanted: 300 });
  assert.deepEqual([outside.outside, outside.note, outside.applyDisabled, outside.removeDisabled],
    [true, 'Saved custom limit is outside the current driver range. Select Eco or a valid custom value.', true, false]);
  const matching = power({ wanted: 125, brambledexPhase: 'ready', modelLoaded: true });
  assert.equal(matching.note, 'Custom · 125 W · Driver limit matches. Administrator rights may be required. No change to an active model.');
  assert.deepEqual([matching.applyDisabled, matching.removeDisabled], [true, true]);
  const noRange = power({ reading: { powerLimitW: 200 }, wanted: 150 });
  assert.deepEqual([noRange.min, noRange.max, noRange.wattsDisabled, noRange.driver, noRange.applyDisabled, noRange.outside], [1, 1000, true, '200 W · current driver limit', true, false]);
  assert.deepEqual([power({ reading: null }).driver, power({ reading: null }).watts], ['Driver limit unavailable', 125]);
  assert.deepEqual([power({ brambledexPhase: 'loading' }).profileDisabled, power({ busy: true }).applyDisabled], [true, true]);
  assert.deepEqual(['100', '125', '250', '251', '200.5', ''].map((t) => app.acceptedP100Watts(t, p100)), [null, 125, 250, null, null, null]);
  assert.equal(app.pinnedP100Reading([{ name: 'NVIDIA GeForce GTX 1650' }, p100]), p100);
  assert.equal(app.pinnedP100Reading([{ name: 'NVIDIA GeForce GTX 1650' }]), null);
});

const MiB = 2 ** 20;
function nativeMemory(extra = {}) {
  return Object.assign({
    scope: 'single_card_tracked_allocations', vmm: true, io_scope: 'process_pool_read_payload_not_device_io',
    slot_kv_mapped_bytes: [GiB, GiB, GiB, GiB], kv_mapped_bytes: 5 * GiB, staging_kv_mapped_bytes: GiB,
    expert_payload_bytes: 6 * GiB, host_expert_pool_bytes: 4 * GiB, vram_pool_unmapped_bytes: 0, vram_free_mib: 2048,
    sample_age_ms: 1200, samples: 30, direct_read_calls: 10, direct_payload_bytes: 3 * GiB, direct_fallback_calls: 1234,
    buffered_payload_bytes: GiB / 2,
  }, extra);
}
function readyStatus(extra = {}) {
  return Object.assign({
    ready: true, phase: 'ready', batchSlots: 4,
    hostMemory: { scope: 'system_wide', ram_total_bytes: 64 * GiB, ram_available_bytes: 20 * GiB, commit_available_bytes: 30 * GiB,
      guardian: { schema: 1, phase: 'normal', admission_paused: false, last_valid_sample_age_seconds: 1.5, sampled_grace_remaining_seconds: 12,
        prediction: { decline_bytes_per_second: GiB / 4, seconds_to_9_gib: 44, early_reclaim: true } } },
    slotAdmission: { native_capacity: 4, configured: 4, effective: 3, reserved: 2, token_budget_scope: 'in_flight_logical_tokens_not_mapped_kv',
      token_budget: 196608, reserved_tokens: 12345 },
    nativeMemory: nativeMemory(),
  }, extra);
}
const NATIVE_KEYS = ['kv', 'expert', 'pool', 'vram', 'io'];

test('the memory panel of a ready runtime with valid records', () => {
  const v = memory.memoryValues(readyStatus(), null, 0);
  assert.deepEqual(v, {
    guardian: 'Normal',
    guardianDetail: 'Admission not paused · 1.5s since valid sample · 12.0s sampled grace remaining',
    prediction: '0.25 GiB/s decline · ~44.0s to 9 GiB · Early reclaim',
    ram: '20.00 GiB free / 64.00 GiB',
    commit: '30.00 GiB',
    slots: '2 reserved / 3 allowed · 4 configured',
    budget: '12,345 / 196,608',
    nativeState: 'Native sample · 1.2s old',
    kv: '5.00 GiB',
    slotKv: 'Staging 1.00 GiB · S1 1.00 GiB · S2 1.00 GiB · S3 1.00 GiB · S4 1.00 GiB',
    expert: '6.00 GiB',
    pool: '4.00 GiB',
    vram: '2.00 GiB',
    io: 'Direct 3.00 GiB · Buffered 0.50 GiB · Fallback attempts 1,234',
    advice: 'Qwen4 35B · 64K managed profile. Experimental memory-policy estimate: 4 concurrent requests maximum before configured limit and hysteresis. Not a live admission decision or GPU qualification.',
  });
});

test('a native record one byte off, a stale sample and other invalid records show as unavailable', () => {
  const off = memory.memoryValues(readyStatus({ nativeMemory: nativeMemory({ staging_kv_mapped_bytes: GiB + 1 }) }), null, 0);
  assert.equal(off.nativeState, 'Native telemetry unavailable');
  assert.deepEqual(NATIVE_KEYS.map((k) => off[k]), Array(5).fill('Unavailable'));
  assert.equal(off.slotKv, 'Mapped KV not available');
  const stale = memory.memoryValues(readyStatus({ nativeMemory: nativeMemory({ sample_age_ms: 5001 }) }), null, 0);
  assert.equal(stale.nativeState, 'Stale native sample · 5.0s');
  assert.deepEqual(NATIVE_KEYS.map((k) => stale[k]).concat(stale.slotKv), Array(5).fill('Unavailable').concat('Mapped KV not available'));
  assert.equal(memory.memoryValues(readyStatus({ nativeMemory: nativeMemory({ sample_age_ms: 5000 }) }), null, 0).nativeState, 'Native sample · 5.0s old');
  const noVmm = memory.memoryValues(readyStatus({ nativeMemory: nativeMemory({ vmm: false }) }), null, 0);
  assert.deepEqual([noVmm.kv, noVmm.slotKv, noVmm.expert], ['Unavailable', 'Mapped KV not available', '6.00 GiB']);
  for (const bad of [{ slot_kv_mapped_bytes: [GiB, GiB, GiB] }, { samples: 0 }, { vmm: 'yes' }, { scope: 'process' }, { expert_payload_bytes: 2 ** 50 + 1 }, { direct_read_calls: -1 }]) {
    const v = memory.memoryValues(readyStatus({ nativeMemory: nativeMemory(bad) }), null, 0);
    assert.equal(v.nativeState, 'Native telemetry unavailable', JSON.stringify(bad));
  }
  const admission = (extra) => memory.memoryValues(readyStatus({ slotAdmission: Object.assign({}, readyStatus().slotAdmission, extra) }), null, 0);
  assert.deepEqual([admission({ effective: 5 }).slots, admission({ effective: 5 }).budget], ['Unavailable', 'Not reported']);
  assert.deepEqual([admission({ token_budget: 3 * 65536 + 1 }).slots, admission({ token_budget: 3 * 65536 + 1 }).budget], ['2 reserved / 3 allowed · 4 configured', 'Not reported']);
  const notReady = memory.memoryValues(readyStatus({ ready: false, phase: 'loading' }), null, 0);
  assert.deepEqual([notReady.nativeState, notReady.slots, notReady.guardian, notReady.kv], ['Runtime not ready', 'Unavailable', 'Unavailable', 'Unavailable']);
  assert.equal(memory.memoryValues(readyStatus({ ready: false, phase: 'recovering' }), null, 0).guardian, 'Recovering');
});

test('the guardian: phases, a stale sample, the trend', () => {
  const g = (extra) => memory.guardianTexts(Object.assign({ schema: 1, phase: 'pressure', admission_paused: true }, extra));
  assert.deepEqual(g({ last_valid_sample_age_seconds: 7 }), { phase: 'Memory pressure · Stale sample', detail: 'New requests paused · 7.0s since valid sample', trend: 'No sustained decline reported' });
  assert.equal(g({ last_valid_sample_age_seconds: 6 }).phase, 'Memory pressure');
  assert.equal(g({ last_valid_sample_age_seconds: 90000 }).detail, 'New requests paused · RAM sample unavailable');
  assert.equal(g({ prediction: { decline_bytes_per_second: GiB, seconds_to_9_gib: Infinity } }).trend, 'No sustained decline reported');
  assert.equal(g({ phase: 'melting' }), null);
  assert.equal(g({ schema: 2 }), null);
  assert.equal(g({ admission_paused: 'no' }), null);
});

test('the sizing note: one request without commit figures, the cold-load tiers, the desktop snapshot', () => {
  const host = (avail, commit) => ({ total: 64 * GiB, available: avail * GiB, commit: commit === null ? null : commit * GiB });
  for (const avail of [8, 12, 20, 60]) {
    assert.match(memory.sizingNote(host(avail, null), true), avail >= 10 ? / 1 concurrent request maximum/ : / 0 concurrent requests maximum/);
  }
  assert.match(memory.sizingNote(host(20, 13), true), / 2 concurrent requests maximum/);
  assert.equal(memory.sizingNote(host(31, 50), false), 'Qwen4 35B managed profile: cold-load RAM/commit floor not met (32 GiB available required).');
  const tier = (avail, commit) => /, (\d) GiB RAM expert cache tier/.exec(memory.sizingNote(host(avail, commit), false))[1];
  assert.deepEqual([tier(50, null), tier(50, 40), tier(50, 37), tier(33, 50)], ['2', '6', '4', '2']);
  assert.equal(memory.sizingNote(null, true), 'Host RAM unavailable. No sizing recommendation.');

  const snapshot = { ramTotalBytes: 64 * GiB, ramAvailableBytes: 40 * GiB, at: 1000 };
  const stopped = memory.memoryValues({ ready: false, phase: 'stopped' }, snapshot, 13500);
  assert.equal(stopped.ram, '40.00 GiB free / 64.00 GiB');
  assert.equal(stopped.commit, 'Unavailable');
  assert.equal(stopped.advice, 'Qwen4 35B managed profile: memory-only cold-load estimate, 2 GiB RAM expert cache tier. Model identity, GPU, thermal, ownership and startup gates still required. Desktop RAM snapshot · 12s old; commit unknown. Refresh hardware for current values.');
  assert.equal(memory.memoryValues({ ready: false, phase: 'stopped' }, snapshot, 31001).ram, 'Unavailable');
  assert.equal(memory.memoryValues({ ready: false, phase: 'loading' }, snapshot, 2000).ram, 'Unavailable');
  assert.deepEqual([memory.byteText(-1), memory.byteText(1.5), memory.tokenText(null), memory.tokenText(1e6)], ['Unavailable', 'Unavailable', '—', '1,000,000']);
});
