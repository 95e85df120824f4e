'use strict';
// The pure rules of the decision engine panel (ui/decision-engine.js) and the runtime Lab card
// (ui/runtime-version-preview.js), loaded without a window.
const test = require('node:test');
const assert = require('node:assert/strict');
const d = require('../../ui/decision-engine.js');
const lab = require('../../ui/runtime-version-preview.js');

const ready = {
  health: { http_status: 200, body: { status: 'ready', provider: { busy: false, reason: 'warm', resources: { cuda_free_mib: 2048, reserved_mib: 1536.25, available_ram_mib: 12000 } } } },
  owner: 'decision',
  metrics: { last_ms: 41.26, last_confidence: 0.873, requests: 12, completed: 11, fallback_hints: 2 },
  cognitive_router: { seen: 40, eligible: 30, skipped: 10, last_skip: 'no_tools', attempted: 8, hinted: 5, last_reason: 'tool_rank', last_ms: 12, last_kind: 'tool', agent: 7,
    shadow_attempted: 3, shadow_high_confidence: 2, shadow_last_reason: 'low_margin', shadow_last_ms: 9 },
  assets_ready: true,
};

test('the status tiles of a ready provider and of an empty record', () => {
  const view = d.statusView(ready);
  assert.equal(view.badge, 'Ready · warm');
  assert.deepEqual(view.values, {
    lease: 'Decision', cuda: '2,048 / 1,536.3', ram: '12,000 MiB', latency: '41.3 ms', confidence: '87.3%', requests: '12 / 11', review: '2',
    advice: '5 / 8 · Shadow 2 / 3', coverage: '30 / 40', agent: '7',
  });
  assert.deepEqual(view.notes, { advice: 'tool_rank · 12 ms · tool · Shadow: low_margin · 9 ms', coverage: '10 skipped · no_tools' });
  assert.equal(view.assets, 'Managed local paths available.');
  const empty = d.statusView({});
  assert.equal(empty.badge, 'Unavailable');
  assert.deepEqual(Object.values(empty.values), ['Unknown', '—', '—', '—', '—', '—', '—', '—', '—', '—']);
  assert.deepEqual(empty.notes, { advice: 'No applied advice yet', coverage: 'Eligible / observed' });
  assert.equal(empty.assets, 'Choose local Python, source and model assets to start the managed provider.');
});

test('the badge: status word, then Processing, else the first reason', () => {
  const body = (b) => ({ health: { body: b } });
  const cases = [
    [{ status: 'disabled' }, 'Disabled'],
    [{ status: 'idle', reason: 'IDLE_EXPIRED', provider: { reason: 'x' } }, 'Idle · IDLE_EXPIRED'],
    [{ status: 'starting', provider: { reason: 'loading' } }, 'Starting · loading'],
    [{ status: 'deferred', error: { code: 'MAIN_MODEL_LOADING' } }, 'Waiting · MAIN_MODEL_LOADING'],
    [{ status: 'ready', reason: 'r', provider: { busy: true } }, 'Ready · Processing'],
    [{ status: 'odd' }, 'Unavailable'],
  ];
  for (const [b, text] of cases) assert.equal(d.statusView(body(b)).badge, text, JSON.stringify(b));
  const owners = [['reserved-unknown', 'Reserved · owner unknown'], ['unreserved', 'Unreserved'], ['unknown', 'Unknown']];
  for (const [owner, text] of owners) assert.equal(d.statusView({ owner }).values.lease, text);
});

test('enabling, the settings sent and the test texts', () => {
  const saved = { enabled: true };
  const cases = [
    [{ initialized: false, pending: false, dirty: false, saved: null }, [false, false, false]],
    [{ initialized: true, pending: false, dirty: false, saved }, [true, false, true]],
    [{ initialized: true, pending: false, dirty: true, saved }, [true, true, false]],
    [{ initialized: true, pending: true, dirty: true, saved }, [false, false, false]],
    [{ initialized: true, pending: false, dirty: false, saved: { enabled: false } }, [true, false, false]],
  ];
  for (const [panel, [controls, apply, testable]] of cases) assert.deepEqual(d.enabling(panel), { controls, apply, test: testable }, JSON.stringify(panel));
  const form = { enabled: true, automatic: false, autoToolRanking: true, profile: 'performance', idleSeconds: '120', visionIdleSeconds: ' ' };
  assert.deepEqual(d.settingsToSend(form), { enabled: true, automatic: false, autoToolRanking: true, profile: 'performance', idleSeconds: 120, visionIdleSeconds: null });
  assert.equal(d.settingsToSend(Object.assign({}, form, { visionIdleSeconds: '45' })).visionIdleSeconds, 45);
  const answers = [
    [{ http_status: 200, body: { answers: { q: { choice: 'blue' } }, vellumo_decision: { route: 'decision-sm75' } } }, 'PASS · decision-sm75'],
    [{ http_status: 200, body: { answers: { q: { choice: 'none' } } } }, 'Unexpected answer · Advisory'],
    [{ http_status: 503, body: { error: { code: 'PROVIDER_NOT_READY' } } }, 'Deferred: PROVIDER_NOT_READY · Retry manually when ready.'],
    [{ http_status: 409, body: {} }, 'Deferred: 409 · Retry manually when ready.'],
  ];
  for (const [answer, text] of answers) assert.equal(d.testResultText(answer), text);
});

const SHA = 'ab'.repeat(32);
const manifest = (extra) => JSON.stringify(Object.assign({ schema: 1, id: 'candidate', build_version: 'lab', sha256: SHA, backend: 'CUDA', sm: 60 }, extra));

test('Lab manifests: the preview record, the refused ones and the parser\'s message', () => {
  assert.deepEqual(lab.previewRecord(manifest({ sha256: SHA.toUpperCase() })),
    { active: 'production-unmodified', candidate: 'candidate', backend: 'CUDA', sm: 60, version: 'lab', verified: false, mode: 'preview-only' });
  const refused = [{ id: 'production-unmodified' }, { sha256: SHA.slice(1) }, { backend: 'ROCm' }, { schema: 2 }, { id: 'a b' }, { id: '' },
    { build_version: '' }, { sm: 0 }, { sm: 6.1 }, { sha256: 'g'.repeat(64) }];
  for (const extra of refused) assert.throws(() => lab.previewRecord(manifest(extra)), { message: 'Invalid or already-active candidate manifest' }, JSON.stringify(extra));
  assert.throws(() => lab.previewRecord('[1]'), { message: 'Invalid or already-active candidate manifest' });
  let parserMessage = '';
  try {
    JSON.parse('{not json');
  } catch (error) {
    parserMessage = error.message;
  }
  assert.throws(() => lab.previewRecord('{not json'), { message: parserMessage });
  assert.equal(lab.messageOf(new Error('m')), 'm');
  assert.equal(lab.messageOf('plain text'), 'plain text');
});

test('Lab receipts: only non-activating ones pass', () => {
  const inspect = { status: 'verified_preview', candidate_id: 'llama_cpp_v1_1_0_sm60_lab', build_version: 'v1.1.0', cli_args: ['--model', 'x'], ready_to_launch: false, approved_for_activation: false };
  assert.equal(lab.inspectText(inspect), 'Verified: llama_cpp_v1_1_0_sm60_lab v1.1.0. CLI preview: --model x. Not installed, started, or activated.');
  for (const extra of [{ status: 'verified' }, { ready_to_launch: true }, { approved_for_activation: undefined }]) {
    assert.throws(() => lab.inspectText(Object.assign({}, inspect, extra)), { message: 'Native preview returned an unsafe activation state' });
  }
  const preflight = { candidate_id: 'llama_cpp_v1_1_0_sm60_lab', dry_run_only: true, approved_for_activation: false, ready_to_launch: false, status: 'blocked', reason: 'P100 too hot' };
  assert.equal(lab.preflightText(preflight), 'Lab activation blocked: P100 too hot. Production unchanged; no model was loaded.');
  assert.equal(lab.preflightText(Object.assign({}, preflight, { status: 'eligible' })),
    'Lab preflight eligible. Separate real-model-load approval is still required. No model was loaded and Production is unchanged.');
  assert.throws(() => lab.preflightText(Object.assign({}, preflight, { status: 'maybe' })), { message: 'Unknown Lab preflight status' });
  for (const extra of [{ candidate_id: 'brambledex_v0_2_20_bramble_12_sm60_lab' }, { dry_run_only: false }, { ready_to_launch: true }]) {
    assert.throws(() => lab.preflightText(Object.assign({}, preflight, extra)), { message: 'Unsafe Lab preflight receipt; no activation allowed' });
  }
  const stage = { candidate_id: 'c', active_id: 'production-unmodified', ready_to_launch: false, approved_for_activation: false };
  assert.equal(lab.stageText(stage), 'Staged preview: c (active remains production-unmodified). No launch or activation.');
  for (const extra of [{ candidate_id: '' }, { active_id: null }, { approved_for_activation: true }]) {
    assert.throws(() => lab.stageText(Object.assign({}, stage, extra)), { message: 'Unsafe native stage receipt' });
  }
  assert.doesNotThrow(() => lab.checkCancelReceipt({ approved_for_activation: false }));
  assert.throws(() => lab.checkCancelReceipt({}), { message: 'Native cancel returned unsafe state' });
});
