'use strict';
// Page runs of the decision engine panel in the Model library and of the runtime Lab card in
// Runtime & performance (unhidden by the test) against the fake shell: the refresh only while
// the panel is shown, the tiles, the settings form's enabling and limits, the test texts, the
// Lab's manifest checks and receipts, the stage undone after a cancel, and the keyboard.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage } = require('./support/fake_runtime');

const harness = fileHarness();
const SETTINGS = { enabled: true, automatic: true, autoToolRanking: true, profile: 'balanced', idleSeconds: 0, visionIdleSeconds: 120 };
const DISABLED = { health: { http_status: 200, body: { status: 'disabled', reason: 'DECISION_DISABLED' } }, owner: 'unreserved', metrics: {}, cognitive_router: {}, assets_ready: false };
const READY = {
  health: { http_status: 200, body: { status: 'ready', provider: { busy: false, reason: 'resident', resources: { cuda_free_mib: 2811, reserved_mib: 1024, available_ram_mib: 18342 } } } },
  owner: 'decision',
  metrics: { last_ms: 38.4, last_confidence: 0.873, requests: 14, completed: 13, fallback_hints: 1 },
  cognitive_router: { seen: 22, eligible: 18, skipped: 4, last_skip: 'no_tools', attempted: 9, hinted: 6, last_reason: 'tool_rank', last_ms: 11, last_kind: 'tool', agent: 5, shadow_attempted: 0 },
  assets_ready: true,
};
const CORE = {
  set_backend_config: {}, get_hardware_info: {}, preview_runtime_plan: {}, get_language_policy: { reasoning: 'auto', response: 'auto' },
  get_gpu_thermals: [], get_vl_config: { enabled: false, endpoint: '', apiKey: '', model: '' }, hf_default_folder: '/tmp/models',
  get_decision_settings: SETTINGS, get_decision_status: READY, set_decision_settings: SETTINGS, choose_decision_assets: true,
  test_decision_engine: { http_status: 200, body: { answers: { q: { choice: 'blue' } }, vellumo_decision: { route: 'decision-sm75' } } },
};

async function openPage(spec = {}, shell = true) {
  const page = await harness.open({
    storage: settingsStorage(),
    shell: shell ? coreShell({}, { answers: Object.assign({}, CORE, spec.answers), errors: spec.errors, hold: spec.hold }) : null,
  });
  if (shell) await page.started();
  return page;
}

const decisionCalls = async (page) => (await page.calls()).filter((c) => /decision/.test(c.command)).map((c) => c.command);
const tiles = (page) => page.page.$$eval('#decisionPanel .decision-tile', (list) => list.map((t) => Array.from(t.children).map((c) => c.textContent).join(' | ')));
const controls = (page) => page.page.evaluate(() => {
  const panel = document.getElementById('decisionPanel');
  const named = (text) => Array.from(panel.querySelectorAll('button')).find((b) => b.textContent === text).disabled;
  return { fields: Array.from(panel.querySelectorAll('[data-decision-field]')).map((f) => f.disabled), choose: named('Choose local assets…'), apply: named('Apply'), test: named('Test decision') };
});
const message = (page) => page.text('#decisionPanel .decision-message');
const clickPanel = (page, text) => page.page.evaluate((t) => Array.from(document.querySelectorAll('#decisionPanel button')).find((b) => b.textContent === t).click(), text);

async function shownPanel(page) {
  await page.page.click('[data-page="modelsSection"]');
  await page.advance(5000);
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'get_decision_status'));
  await page.waitFor(() => !document.querySelector('#decisionPanel .decision-settings [data-decision-field]').disabled);
  await page.page.click('#decisionPanel summary');
  await page.page.$eval('#decisionPanel', (el) => el.scrollIntoView({ block: 'start' }));
}

test('the panel reads nothing while another workspace is shown; then the tiles of a disabled and a ready provider', async () => {
  const page = await openPage({ answers: { get_decision_settings: Object.assign({}, SETTINGS, { enabled: false }), get_decision_status: DISABLED } });
  await page.advance(15000);
  assert.deepEqual(await decisionCalls(page), []);
  assert.deepEqual(await controls(page), { fields: [true, true, true, true, true, true], choose: true, apply: true, test: true });
  await shownPanel(page);
  assert.deepEqual(await decisionCalls(page), ['get_decision_settings', 'get_decision_status']);
  assert.equal(await page.text('#decisionPanel .decision-badge'), 'Disabled · DECISION_DISABLED');
  assert.deepEqual(await controls(page), { fields: [false, false, false, false, false, false], choose: false, apply: true, test: true });
  assert.equal(await page.text('#decisionPanel .decision-assets-text'), 'Choose local Python, source and model assets to start the managed provider.');
  await page.screenshot('decision-disabled');

  await page.shell('setAnswer', 'get_decision_status', READY);
  await page.advance(5000);
  await page.waitForText('#decisionPanel .decision-badge', 'Ready · resident');
  assert.deepEqual(await tiles(page), [
    'GPU LEASE | Decision | GTX 1650 · exclusive',
    'CUDA FREE / RESERVED | 2,811 / 1,024 | Provider sample · MiB',
    'HOST RAM FREE | 18,342 MiB | ',
    'LAST LATENCY | 38.4 ms | Successful gateway request',
    'LAST CONFIDENCE | 87.3% | Minimum · uncalibrated',
    'REQUESTS / COMPLETED | 14 / 13 | Since app start',
    'SYSTEM 2 REVIEW | 1 | Recommendations, not executions',
    'AUTO AGENT ADVICE | 6 / 9 | tool_rank · 11 ms · tool',
    'ROUTER COVERAGE | 18 / 22 | 4 skipped · no_tools',
    'AGENT CONTINUATIONS | 5 | Tool results / agent progress',
  ]);
  assert.equal(await page.text('#decisionPanel .decision-assets-text'), 'Managed local paths available.');
  await page.screenshot('decision-ready');
  assert.deepEqual(await decisionCalls(page), ['get_decision_settings', 'get_decision_status', 'get_decision_status'], 'the settings are read once');

  const busy = JSON.parse(JSON.stringify(READY));
  busy.health.body.provider.busy = true;
  await page.shell('setAnswer', 'get_decision_status', busy);
  await page.advance(5000);
  await page.waitForText('#decisionPanel .decision-badge', 'Ready · Processing');
  await page.shell('setError', 'get_decision_status', 'DECISION_MANAGER_UNAVAILABLE');
  await page.advance(5000);
  await page.waitForText('#decisionPanel .decision-badge', 'Unavailable');
  assert.equal(await message(page), '', 'after a first good read a failed one only changes the badge');
  await page.page.click('[data-page="chatSection"]');
  const before = (await decisionCalls(page)).length;
  await page.advance(20000);
  assert.equal((await decisionCalls(page)).length, before);
  page.assertClean();
});

test('settings: a change enables Apply and disables the test until applied; the limits; the test texts', async () => {
  const page = await openPage();
  await shownPanel(page);
  assert.deepEqual(await controls(page), { fields: [false, false, false, false, false, false], choose: false, apply: true, test: false });
  await page.page.select('#decisionPanel select', 'performance');
  assert.deepEqual(await controls(page), { fields: [false, false, false, false, false, false], choose: false, apply: false, test: true });

  await page.page.$eval('#decisionPanel [data-decision-field="visionIdleSeconds"]', (el) => { el.value = '10'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  await clickPanel(page, 'Apply');
  const validation = await page.page.$eval('#decisionPanel [data-decision-field="visionIdleSeconds"]', (el) => el.validationMessage);
  assert.match(validation, /15/);
  assert.equal((await page.callsOf('set_decision_settings')).length, 0);

  await page.page.$eval('#decisionPanel [data-decision-field="visionIdleSeconds"]', (el) => { el.value = ''; el.dispatchEvent(new Event('input', { bubbles: true })); });
  const stored = { enabled: true, automatic: true, autoToolRanking: true, profile: 'performance', idleSeconds: 0, visionIdleSeconds: null };
  await page.shell('setAnswer', 'set_decision_settings', stored);
  await clickPanel(page, 'Apply');
  await page.waitForText('#decisionPanel .decision-message', 'Saved. Existing managed provider drains on disable or idle change. Vision applies next load.');
  assert.deepEqual((await page.callsOf('set_decision_settings')).map((c) => c.args), [{ settings: stored }]);
  assert.deepEqual(await controls(page), { fields: [false, false, false, false, false, false], choose: false, apply: true, test: false });
  assert.equal(await page.page.$eval('#decisionPanel select', (s) => s.value), 'performance');

  await page.shell('setError', 'set_decision_settings', 'INVALID_DECISION_IDLE');
  await page.page.$eval('#decisionPanel [data-decision-field="idleSeconds"]', (el) => { el.value = '10'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  await clickPanel(page, 'Apply');
  await page.waitForText('#decisionPanel .decision-message', 'INVALID_DECISION_IDLE');
  await page.page.$eval('#decisionPanel [data-decision-field="idleSeconds"]', (el) => { el.value = '0'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.shell('setAnswer', 'set_decision_settings', stored);
  await clickPanel(page, 'Apply');
  await page.waitFor(() => !document.querySelector('#decisionPanel .decision-actions .secondary-button').disabled);

  await page.shell('setAnswer', 'test_decision_engine', { http_status: 503, body: { error: { code: 'PROVIDER_NOT_READY' } } });
  await clickPanel(page, 'Test decision');
  await page.waitForText('#decisionPanel .decision-message', 'Deferred: PROVIDER_NOT_READY · Retry manually when ready.');
  await page.shell('setAnswer', 'test_decision_engine', CORE.test_decision_engine);
  await page.shell('hold', 'test_decision_engine');
  await clickPanel(page, 'Test decision');
  assert.equal(await message(page), 'Testing…');
  assert.deepEqual(await controls(page), { fields: [true, true, true, true, true, true], choose: true, apply: true, test: true });
  await page.shell('release', 'test_decision_engine');
  await page.waitForText('#decisionPanel .decision-message', 'PASS · decision-sm75');
  await page.screenshot('decision-tested');

  await page.shell('setAnswer', 'choose_decision_assets', false);
  await clickPanel(page, 'Choose local assets…');
  await page.waitForText('#decisionPanel .decision-message', 'No change.');
  await page.shell('setAnswer', 'choose_decision_assets', true);
  await clickPanel(page, 'Choose local assets…');
  await page.waitForText('#decisionPanel .decision-message', 'Saved local asset locations. Enable managed startup when ready.');
  page.assertClean();
});

test('the keyboard: the settings by Tab, Space and Enter', async () => {
  const page = await openPage();
  await shownPanel(page);
  await page.page.focus('#decisionPanel [data-decision-field="enabled"]');
  await page.page.keyboard.press('Space');
  assert.equal(await page.page.$eval('#decisionPanel [data-decision-field="enabled"]', (el) => el.checked), false);
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Space');
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab']) await page.page.keyboard.press(key);
  assert.equal(await page.page.evaluate(() => document.activeElement.textContent), 'Apply');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'set_decision_settings'));
  const [sent] = (await page.callsOf('set_decision_settings')).map((c) => c.args.settings);
  assert.deepEqual([sent.enabled, sent.automatic, sent.visionIdleSeconds], [false, false, 120]);
  page.assertClean();
});

const SHA = 'c0ffee'.repeat(10) + 'beef';
const manifest = (extra) => JSON.stringify(Object.assign({ schema: 1, id: 'llama_cpp_v1_1_0_sm60_lab', build_version: 'v1.1.0', sha256: SHA, backend: 'CUDA', sm: 60 }, extra));
const INSPECT = { status: 'verified_preview', candidate_id: 'llama_cpp_v1_1_0_sm60_lab', build_version: 'v1.1.0', cli_args: ['--host', '127.0.0.1', '--no-webui'], ready_to_launch: false, approved_for_activation: false };
const PREFLIGHT = { candidate_id: 'llama_cpp_v1_1_0_sm60_lab', dry_run_only: true, approved_for_activation: false, ready_to_launch: false, status: 'blocked', reason: 'P100 at 81°C' };
const STAGE = { candidate_id: 'llama_cpp_v1_1_0_sm60_lab', active_id: 'production-unmodified', ready_to_launch: false, approved_for_activation: false };
const LAB = {
  verify_runtime_candidate: 'Native SHA256 verified: llama_cpp_v1_1_0_sm60_lab (v1.1.0). No runtime was launched.',
  inspect_pinned_v110_lab_candidate: INSPECT, preflight_pinned_v110_lab_activation: PREFLIGHT,
  stage_pinned_v110_lab_preview: STAGE, cancel_pinned_v110_lab_preview: { approved_for_activation: false },
};

async function labPage(spec = {}, shell = true) {
  const page = await openPage({ answers: Object.assign({}, LAB, spec.answers), hold: spec.hold }, shell);
  await page.page.click('[data-page="runtimeSection"]');
  await page.page.$eval('#runtimeLabCard', (card) => { card.hidden = false; card.scrollIntoView({ block: 'end' }); });
  return page;
}

const labStatus = (page) => page.text('#runtimeLabStatus');
const previewStatus = (page) => page.text('#runtimeCandidateStatus');
async function previewManifest(page, text) {
  await page.page.$eval('#runtimeCandidateManifest', (el, t) => { el.value = t; }, text);
  await page.page.click('#runtimeCandidateForm button[type="submit"]');
}

test('the Lab card: manifests checked before the core, receipts refused unless non-activating, a stage after a cancel undone', async () => {
  const page = await labPage({ hold: ['verify_runtime_candidate'] });
  assert.equal(await page.page.$eval('#runtimeLabCard', () => document.querySelector('#runtimeLabCard').getAttribute('hidden')), null);
  for (const extra of [{ id: 'production-unmodified' }, { sha256: SHA.slice(1) }, { backend: 'Vulkan' }]) {
    await previewManifest(page, manifest(extra));
    assert.equal(await previewStatus(page), 'Blocked: Invalid or already-active candidate manifest', JSON.stringify(extra));
  }
  const parserMessage = await page.page.evaluate(() => { try { JSON.parse('{"schema":'); } catch (e) { return e.message; } return ''; });
  await previewManifest(page, '{"schema":');
  assert.equal(await previewStatus(page), `Blocked: ${parserMessage}`);
  assert.equal((await page.callsOf('verify_runtime_candidate')).length, 0);

  await previewManifest(page, manifest({}));
  assert.equal(await previewStatus(page), 'Native SHA256 preflight in progress. No activation.');
  assert.deepEqual((await page.callsOf('verify_runtime_candidate')).map((c) => c.args), [{ manifestJson: manifest({}) }]);
  await page.shell('release', 'verify_runtime_candidate');
  await page.waitForText('#runtimeCandidateStatus', `${LAB.verify_runtime_candidate} Preview only; runtime unchanged.`);

  await page.page.click('#runtimeLabInspect');
  await page.waitForText('#runtimeLabStatus', 'Verified: llama_cpp_v1_1_0_sm60_lab v1.1.0. CLI preview: --host 127.0.0.1 --no-webui. Not installed, started, or activated.');
  await page.shell('setAnswer', 'inspect_pinned_v110_lab_candidate', Object.assign({}, INSPECT, { ready_to_launch: true }));
  await page.page.click('#runtimeLabInspect');
  await page.waitForText('#runtimeLabStatus', 'Blocked: Native preview returned an unsafe activation state. Production unchanged.');

  await page.page.click('#runtimeLabPreflight');
  await page.waitForText('#runtimeLabStatus', 'Lab activation blocked: P100 at 81°C. Production unchanged; no model was loaded.');
  await page.shell('setAnswer', 'preflight_pinned_v110_lab_activation', Object.assign({}, PREFLIGHT, { candidate_id: 'brambledex_v0_2_20_bramble_12_sm60_lab' }));
  await page.page.click('#runtimeLabPreflight');
  await page.waitForText('#runtimeLabStatus', 'Lab preflight unavailable: Unsafe Lab preflight receipt; no activation allowed. No model launch; Production unchanged.');

  // A stage answered after a cancel is undone at once and shows nothing.
  await page.shell('hold', 'stage_pinned_v110_lab_preview');
  await page.page.click('#runtimeLabStage');
  assert.equal(await labStatus(page), 'Native SHA256 verification and staged preview in progress...');
  assert.equal(await page.page.$eval('#runtimeLabStage', (b) => b.disabled), true);
  await page.page.click('#runtimeCandidateCancel');
  await page.waitForText('#runtimeLabStatus', 'Native staged preview canceled. Runtime unchanged.');
  assert.equal(await previewStatus(page), 'Canceled. Production runtime unchanged.');
  assert.equal(await page.page.$eval('#runtimeCandidateManifest', (el) => el.value), '');
  await page.shell('release', 'stage_pinned_v110_lab_preview');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'cancel_pinned_v110_lab_preview').length === 2);
  await page.waitFor(() => !document.getElementById('runtimeLabStage').disabled);
  assert.equal(await labStatus(page), 'Native staged preview canceled. Runtime unchanged.');

  await page.page.click('#runtimeLabStage');
  await page.waitForText('#runtimeLabStatus', 'Staged preview: llama_cpp_v1_1_0_sm60_lab (active remains production-unmodified). No launch or activation.');
  await page.screenshot('lab-card');
  await page.shell('setAnswer', 'cancel_pinned_v110_lab_preview', { approved_for_activation: true });
  await page.page.click('#runtimeCandidateCancel');
  await page.waitForText('#runtimeLabStatus', 'Native cancel failed: Native cancel returned unsafe state');
  page.assertClean();
});

test('the Lab card by the keyboard, and without the bridge', async () => {
  const page = await labPage({ hold: ['verify_runtime_candidate'] });
  await page.page.focus('#runtimeCandidateManifest');
  await page.page.keyboard.type(manifest({}));
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'verify_runtime_candidate'));
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Space');
  await page.waitForText('#runtimeCandidateStatus', 'Canceled. Production runtime unchanged.');
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.getElementById('runtimeLabStatus').textContent.startsWith('Verified:'));
  page.assertClean();

  const bare = await labPage({}, false);
  await previewManifest(bare, manifest({}));
  await bare.waitForText('#runtimeCandidateStatus', 'Blocked: Native verification unavailable');
  await bare.page.click('#runtimeLabInspect');
  await bare.waitForText('#runtimeLabStatus', 'Blocked: Native Lab command unavailable. Production unchanged.');
  await bare.page.click('#runtimeCandidateCancel');
  await bare.waitForText('#runtimeLabStatus', 'Local preview canceled; no native session was running.');
  bare.dropFailedLoads();
  bare.assertClean();
});
