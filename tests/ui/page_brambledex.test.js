'use strict';
// Page runs of the BrambleDex engine: the status reports in the Model library (slots, the card's
// states, the status line, the vision panel, the plan cells, the memory panel), the P100 power
// limit, the engine selector with its verification, the controller's operations and the load's
// power-permission retry, with the keyboard. Screenshots go to artifacts/bramble-*.png.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage, SETTINGS_KEY, INTERNAL_LLAMA, runtimeInfo } = require('./support/fake_runtime');

const harness = fileHarness();
const GiB = 2 ** 30;
const BRAMBLE_INFO = { backend: { mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab' }, engineName: 'BrambleDex' };
const P100 = { uuid: 'GPU-p100', name: 'Tesla P100-PCIE-16GB', tempC: 48, utilizationPct: 37, memoryUsedMib: 15000, memoryTotalMib: 16280, powerLimitW: 125, powerMinW: 125, powerMaxW: 250 };
const STOPPED = { phase: 'stopped', ready: false, detail: 'BrambleDex stopped', batchSlots: 1 };
const VISION = { phase: 'ready', placement: 'gpu', cpu_loaded: false, gpu_loaded: true, gpu_available: true, keep_resident: true, vram_used_mib: 900, temperature_c: 51, load_ms: 1500, encode_ms: 230, cache_entries: 3 };
const CANDIDATE = 'brambledex_v0_2_20_bramble_12_sm60_lab';
const SHA = '0'.repeat(64);
const RECEIPT = {
  candidate_id: CANDIDATE, status: 'verified_preview', binary_verified: true, stable_default: 'llama.cpp', build_version: 'v0.2.20-bramble.12', sm: 60,
  binary_sha256: SHA, ready_to_launch: false, approved_for_activation: false, remaining_gates: ['Native smoke test on the P100', 'Owner sign-off'],
};

function ready(extra = {}) {
  return Object.assign({
    phase: 'ready', ready: true, detail: 'BrambleDex ready · 64K', batchSlots: 4, activeSlotLimit: 2, localVision: true, localVisionStatus: VISION,
    runtimeHealth: { state: 'ready', temperature: 58, age_seconds: 1.2, source: 'nvml' }, contextCheckpointConfigured: true, admissionReason: null,
    hostMemory: { scope: 'system_wide', ram_total_bytes: 64 * GiB, ram_available_bytes: 22 * GiB, commit_available_bytes: 30 * GiB,
      guardian: { schema: 1, phase: 'normal', admission_paused: false, last_valid_sample_age_seconds: 7, prediction: {} } },
    slotAdmission: { native_capacity: 4, configured: 2, effective: 2, reserved: 1, token_budget_scope: 'in_flight_logical_tokens_not_mapped_kv', token_budget: 131072, reserved_tokens: 4096 },
    nativeMemory: { scope: 'single_card_tracked_allocations', vmm: true, io_scope: 'process_pool_read_payload_not_device_io', slot_kv_mapped_bytes: [GiB, GiB, GiB, GiB],
      kv_mapped_bytes: 5 * GiB, staging_kv_mapped_bytes: GiB, expert_payload_bytes: 6 * GiB, host_expert_pool_bytes: 4 * GiB, vram_pool_unmapped_bytes: 0,
      vram_free_mib: 2048, sample_age_ms: 800, samples: 12, direct_read_calls: 3, direct_payload_bytes: GiB, direct_fallback_calls: 0, buffered_payload_bytes: 0 },
  }, extra);
}

function answers(extra) {
  return Object.assign({
    brambledex_runtime_status: STOPPED, get_gpu_thermals: [P100], get_vl_config: { enabled: false, endpoint: '', apiKey: '', model: '' },
    get_hardware_info: { ramTotalBytes: 64 * GiB, ramAvailableBytes: 40 * GiB }, get_language_policy: { reasoning: 'auto', response: 'auto' },
    set_backend_config: {},
  }, extra);
}

async function bramblePage({ info = BRAMBLE_INFO, extra = {}, storage = {}, workspace = 'modelsSection' } = {}) {
  const page = await harness.open({
    storage: settingsStorage(Object.assign({ autoStartModel: false }, storage)),
    shell: coreShell(info, { answers: answers(extra.answers), errors: extra.errors, hold: extra.hold }),
  });
  await page.started();
  await page.page.click(`[data-page="${workspace}"]`);
  return page;
}

const pageState = (page, key) => page.page.evaluate((k) => state[k], key);
// One controller poll with the status the core now answers.
async function report(page, status) {
  await page.shell('setAnswer', 'brambledex_runtime_status', status);
  await page.page.evaluate(() => vellumoBrambleDex.refresh());
}
const strip = (page) => page.page.evaluate(() => ({
  engine: engineStateText.textContent,
  load: [loadModelButton.textContent, loadModelButton.disabled],
  unload: [unloadModelButton.textContent, unloadModelButton.disabled],
  slots: [brambleSlotState.textContent, brambleSlotState.classList.contains('is-pending'), brambleSlotNote.textContent],
  readiness: [brambleReadyText.textContent, brambleReadyVision.textContent, brambleReadyStartup.textContent],
  detail: modelHealthLine.hidden ? null : modelHealthLine.textContent,
}));
// Records every text the status line shows from now on: a controller poll replaces a flow's own
// text with the runtime's detail right after it.
async function watchStatus(page) {
  await page.page.evaluate(() => {
    window.__statusTexts = [];
    const line = document.getElementById('chatStatusText');
    new MutationObserver(() => window.__statusTexts.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
  return (text) => page.waitFor((t) => window.__statusTexts.includes(t), text);
}
const statusKind = (page) => page.page.evaluate(() => ['ok', 'warn', 'bad'].find((k) => chatStatusDot.classList.contains(`is-${k}`)));

test('status reports: slots, the card, the status line, the vision panel, plan cells and the memory panel', async () => {
  const page = await bramblePage();
  await page.waitForText('#engineStateText', 'Stopped · BrambleDex');
  assert.equal(await page.text('#modelRouteBadge'), 'BrambleDex · Local API');
  assert.equal(await page.page.$eval('#brambledexControls', (el) => el.hidden), false);
  assert.equal(await page.page.$eval('#languagePanel', (el) => el.hidden), false);
  await page.waitForText('#brambleMemory_nativeState', 'Runtime not ready');
  await page.screenshot('bramble-models-stopped');

  await report(page, ready({ batchSlots: 6, activeSlotLimit: undefined }));
  assert.deepEqual([await pageState(page, 'brambledexBatchSlots'), await pageState(page, 'brambledexActiveSlotLimit')], [1, 1]);

  await report(page, { phase: 'loading', ready: false, detail: 'Warming native slots' });
  assert.deepEqual(await strip(page), {
    engine: 'Loading · BrambleDex', load: ['Load model', true], unload: ['Cancel load', false],
    slots: ['Starting…', false, 'Applies on next model load.'], readiness: ['Starting…', 'Starting…', 'Verification / warm-up'], detail: null,
  });
  assert.equal(await page.page.$eval('input[name="brambleSlotLimit"][value="4"]', (el) => el.disabled), true);
  await page.screenshot('bramble-models-loading');

  await report(page, ready());
  assert.deepEqual(await strip(page), {
    engine: 'Running · BrambleDex', load: ['Load model', true], unload: ['Unload model', false],
    slots: ['Enabled 2 / 4', true, 'Saved · applies after unload and load. Running requests unchanged.'],
    readiness: ['Ready', 'Ready · resident', 'Startup check passed'],
    detail: 'GPU health: READY · 58°C · sample 1.2s old · nvml · failures 0 · Context checkpoint: Configured · Batch KV restore: Not supported',
  });
  assert.equal(await page.text('#chatStatusText'), 'BrambleDex ready · 64K');
  assert.equal(await statusKind(page), 'ok');
  assert.equal(await page.text('#vlRouteStatus'), 'Local Vision · GTX 1650 · Ready');
  assert.equal(await page.text('#vlAdvice'), 'GTX 1650 · Ready · VRAM 900 MiB · 51°C · Load 1.50s · Encode 0.23s · Cache 3 ภาพ · ' +
    'Preloaded GTX 1650 → CPU Fallback · คง Vision ไว้จนปิด Runtime หรือทรัพยากรไม่ปลอดภัย');
  assert.deepEqual(await page.page.$$eval('[data-plan-cell]', (cells) => cells.map((c) => c.textContent)), ['Tesla P100', 'Adaptive 2–6 GiB · native',
    'Native KV · 64K', 'GTX 1650 · legacy runtime', 'Engine managed', 'Native · Parallel 2', '32 GiB startup RAM / 8 GiB live floor', 'Native reuse · SSD auto-save off']);
  assert.deepEqual(await page.page.$$eval('[id^="brambleMemory_"]', (els) => els.map((e) => [e.id.slice(14), e.textContent])).then((rows) => Object.fromEntries(rows)), {
    nativeState: 'Native sample · 0.8s old', ram: '22.00 GiB free / 64.00 GiB', commit: '30.00 GiB', slots: '1 reserved / 2 allowed · 2 configured',
    budget: '4,096 / 131,072', kv: '5.00 GiB', slotKv: 'Staging 1.00 GiB · S1 1.00 GiB · S2 1.00 GiB · S3 1.00 GiB · S4 1.00 GiB', expert: '6.00 GiB',
    pool: '4.00 GiB', vram: '2.00 GiB', guardian: 'Normal · Stale sample', guardianDetail: 'Admission not paused · 7.0s since valid sample',
    prediction: 'No sustained decline reported', io: 'Direct 1.00 GiB · Buffered 0.00 GiB · Fallback attempts 0',
    advice: 'Qwen4 35B · 64K managed profile. Experimental memory-policy estimate: 4 concurrent requests maximum before configured limit and hysteresis. Not a live admission decision or GPU qualification.',
  });
  await page.page.$eval('#visionPanel details:last-of-type', (el) => { el.open = true; });
  await page.screenshot('bramble-models-ready');
  await page.page.evaluate(() => document.getElementById('brambleMemoryPanel').scrollIntoView());
  await page.screenshot('bramble-memory-valid');

  // A 12 MiB PNG is more than managed vision takes.
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'bramble-')), 'large.png');
  fs.writeFileSync(file, Buffer.alloc(12 * 1024 * 1024));
  await (await page.page.$('#vlImageInput')).uploadFile(file);
  await page.page.type('#vlQuestionInput', 'What is this?');
  await page.waitFor(() => !document.getElementById('vlSendButton').disabled);
  await page.page.click('#vlSendButton');
  await page.waitForText('#vlResult', 'รองรับ JPG, PNG, WebP, BMP และ GIF ภาพนิ่ง ไม่เกิน 10 MiB');
  fs.rmSync(path.dirname(file), { recursive: true });

  await report(page, ready({ admissionReason: 'GPU_COOLING: P100 at 84C', nativeMemory: Object.assign({}, ready().nativeMemory, { kv_mapped_bytes: 5 * GiB + 1 }) }));
  assert.equal(await page.text('#engineStateText'), 'Cooling · Model retained');
  assert.equal(await page.text('#chatStatusText'), 'GPU_COOLING: P100 at 84C');
  assert.equal(await statusKind(page), 'warn');
  assert.equal(await page.text('#brambleMemory_nativeState'), 'Native telemetry unavailable');
  assert.deepEqual(await page.page.$$eval('#brambleMemory_kv, #brambleMemory_expert, #brambleMemory_pool, #brambleMemory_vram, #brambleMemory_io', (els) => els.map((e) => e.textContent)),
    Array(5).fill('Unavailable'));
  await page.screenshot('bramble-memory-unavailable');
  await report(page, ready({ admissionReason: 'GPU_UNSAFE: fan stalled' }));
  assert.equal(await page.text('#engineStateText'), 'Safety stop · Guard blocked');
  await page.page.evaluate(() => { document.getElementById('mainColumn').scrollTop = 0; });
  await page.screenshot('bramble-models-guard-blocked');
  page.assertClean();
});

test('the P100 power limit: a stored limit outside the range, a refused typed value, Eco and the start-up restore', async () => {
  const page = await bramblePage({ storage: { brambledexPowerLimitW: 300 }, extra: { answers: { configure_p100_boot_power: 'P100 limit 125 W restored at startup' }, hold: ['configure_p100_boot_power'] } });
  await page.waitForText('#bramblePowerDriver', '125 W · current driver limit (125–250 W)');
  const panel = () => page.page.evaluate(() => [bramblePowerProfile.value, bramblePowerWatts.value, bramblePowerWatts.disabled, bramblePowerNote.textContent,
    bramblePowerApplyButton.disabled, bramblePowerRemoveButton.disabled, bramblePowerControl.dataset.powerLimitW]);
  assert.deepEqual(await panel(), ['custom', '300', false, 'Saved custom limit is outside the current driver range. Select Eco or a valid custom value.', true, false, '300']);
  await page.page.click('#bramblePowerWatts', { clickCount: 3 });
  await page.page.keyboard.type('100');
  await page.page.keyboard.press('Tab');
  assert.equal(await pageState(page, 'brambledexPowerLimitW'), 300);
  assert.equal(await page.page.$eval('#bramblePowerWatts', (el) => el.value), '300');
  await page.page.click('#bramblePowerWatts', { clickCount: 3 });
  await page.page.keyboard.type('200');
  await page.page.keyboard.press('Tab');
  assert.equal(await pageState(page, 'brambledexPowerLimitW'), 200);
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).brambledexPowerLimitW, 200);
  // The profile by keyboard: Eco.
  await page.page.focus('#bramblePowerProfile');
  await page.page.keyboard.press('ArrowUp');
  assert.deepEqual(await panel(), ['min', '125', true,
    'Eco · minimum supported (125 W) · Applies before next model load. Administrator rights may be required. No change to an active model.', false, false, '']);
  await page.page.focus('#bramblePowerApplyButton');
  await page.page.keyboard.press('Enter');
  await page.waitForText('#bramblePowerStartupStatus', 'Approve the Windows Administrator prompt to continue…');
  assert.deepEqual((await panel()).slice(4, 6), [true, true]);
  await page.shell('release', 'configure_p100_boot_power');
  await page.waitForText('#bramblePowerStartupStatus', 'P100 limit 125 W restored at startup');
  const [call] = await page.callsOf('configure_p100_boot_power');
  assert.deepEqual(call.args, { watts: 125, remove: false });
  page.assertClean();
});

test('slots by keyboard, the status report ignored during a model choice, and the selector switched off', async () => {
  const page = await bramblePage({ extra: { answers: { select_brambledex_runtime: 'llama.cpp selected. Load a GGUF from Models.' } } });
  await page.waitForText('#engineStateText', 'Stopped · BrambleDex');
  await page.page.focus('input[name="brambleSlotLimit"][value="4"]');
  await page.page.keyboard.press('ArrowLeft');
  assert.equal(await pageState(page, 'brambledexSlotLimit'), 3);
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).brambledexSlotLimit, 3);

  await page.page.evaluate(() => { state.modelSelectionBusy = true; });
  await report(page, ready());
  assert.equal(await pageState(page, 'modelLoaded'), false);
  await page.page.evaluate(() => { state.modelSelectionBusy = false; });

  await page.page.click('[data-page="runtimeSection"]');
  assert.equal(await page.text('#runtimeEngineBadge'), 'BRAMBLEDEX');
  assert.equal(await page.page.$eval('#runtimeEngineSelect', (el) => el.value), 'brambledex');
  await page.shell('setAnswer', 'brambledex_runtime_status', { phase: 'not_selected', ready: false, detail: '' });
  await page.shell('setAnswer', 'get_runtime_info', runtimeInfo());
  await page.page.focus('#runtimeEngineSelect');
  await page.page.keyboard.press('ArrowUp');
  assert.equal(await page.text('#runtimeEngineStatus'), 'llama.cpp selected for inspection. Apply runtime to switch.');
  assert.equal(await page.page.$eval('#runtimeEngineVerifyButton', (el) => el.disabled), true);
  await page.page.focus('#runtimeEngineApplyButton');
  await page.page.keyboard.press('Enter');
  await page.waitForText('#runtimeEngineBadge', 'LLAMA.CPP');
  const [select] = await page.callsOf('select_brambledex_runtime');
  assert.deepEqual(select.args, { enabled: false });
  assert.deepEqual(await page.page.evaluate(() => [state.backendMode, state.backendBaseUrl, state.modelLoaded, state.modelId]), ['tandrel2', INTERNAL_LLAMA, false, 'local-model']);
  assert.equal(await page.page.$eval('#brambleMemoryPanel', (el) => el.hidden), true);
  assert.equal(await page.page.$eval('#brambledexControls', (el) => el.hidden), true);
  page.assertClean();
});

test('the binary verification: a result after a change is dropped, a refused receipt, a verified one', async () => {
  const page = await bramblePage({ info: {}, workspace: 'runtimeSection', extra: { answers: { brambledex_runtime_status: { phase: 'not_selected', ready: false }, inspect_pinned_brambledex_lab_candidate: RECEIPT }, hold: ['inspect_pinned_brambledex_lab_candidate'] } });
  await page.waitForText('#runtimeEngineStatus', 'llama.cpp selected for inspection. Apply runtime to switch.');
  await page.page.select('#runtimeEngineSelect', 'brambledex');
  assert.equal(await page.text('#runtimeEngineStatus'), 'BrambleDex selected for inspection. Apply runtime to switch; verification does not load.');
  await page.page.click('#runtimeEngineVerifyButton');
  assert.equal(await page.text('#runtimeEngineStatus'), 'Verifying pinned BrambleDex binary. No engine launch.');
  await page.page.select('#runtimeEngineSelect', 'llama_cpp');
  await page.page.select('#runtimeEngineSelect', 'brambledex');
  await page.shell('release', 'inspect_pinned_brambledex_lab_candidate');
  await page.waitFor(() => window.__fakeShell.heldCount('inspect_pinned_brambledex_lab_candidate') === 0);
  await page.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  assert.equal(await page.text('#runtimeEngineStatus'), 'BrambleDex selected for inspection. Apply runtime to switch; verification does not load.');
  assert.equal(await page.page.$eval('#runtimeEngineIdentity', (el) => el.hidden), true);

  await page.shell('setAnswer', 'inspect_pinned_brambledex_lab_candidate', Object.assign({}, RECEIPT, { ready_to_launch: true }));
  await page.shell('release', 'inspect_pinned_brambledex_lab_candidate');
  await page.page.click('#runtimeEngineVerifyButton');
  await page.waitForText('#runtimeEngineStatus', 'Preview blocked: Invalid or unsafe preview receipt. No runtime change.');
  assert.equal(await page.page.$eval('#runtimeEngineVerifyButton', (el) => el.disabled), false);

  await page.shell('setAnswer', 'inspect_pinned_brambledex_lab_candidate', RECEIPT);
  await page.page.focus('#runtimeEngineVerifyButton');
  await page.page.keyboard.press('Enter');
  await page.waitForText('#runtimeEngineStatus', 'Binary verified. Use selected runtime and Load model to start.');
  assert.equal(await page.text('#runtimeEngineIdentity'), `v0.2.20-bramble.12 · CUDA SM60 · SHA-256 ${SHA}`);
  assert.deepEqual(await page.page.$$eval('#runtimeEngineGates li', (items) => items.map((i) => i.textContent)), RECEIPT.remaining_gates);
  await page.screenshot('bramble-selector-verified');
  await page.page.click('#runtimeEngineResetButton');
  assert.deepEqual(await page.page.evaluate(() => [runtimeEngineSelect.value, runtimeEngineIdentity.hidden, runtimeEngineScope.hidden]), ['llama_cpp', true, true]);
  page.assertClean();
});

test('a load during an apply is refused while an unload goes through', async () => {
  const page = await bramblePage({ extra: { answers: { select_brambledex_runtime: 'BrambleDex selected. Click Load model to start.', stop_brambledex_runtime: 'BrambleDex stopped' }, hold: ['select_brambledex_runtime'] } });
  await page.page.click('[data-page="runtimeSection"]');
  await page.page.click('#runtimeEngineApplyButton');
  await page.waitFor(() => window.__fakeShell.heldCount('select_brambledex_runtime') === 1);
  await page.page.click('[data-page="modelsSection"]');
  const shown = await watchStatus(page);
  await page.page.click('#loadModelButton');
  await shown('Load failed: A runtime operation is already in progress');
  assert.equal((await page.callsOf('start_brambledex_runtime')).length, 0);
  assert.equal(await page.page.evaluate(() => vellumoBrambleDex.unloadModel()), 'BrambleDex stopped');
  await page.shell('release', 'select_brambledex_runtime');
  await page.waitForText('#runtimeEngineStatus', 'BrambleDex stopped');
  page.assertClean();
});

test('the power-permission retry: a user load configures once and retries once; other failures and the auto-load do not', async () => {
  const marker = 'GPU_POWER_PERMISSION_REQUIRED: nvidia-smi -pl needs administrator rights';
  const page = await bramblePage({ extra: { errors: { start_brambledex_runtime: marker }, answers: { configure_p100_boot_power: 'Startup power limit configured' }, hold: ['configure_p100_boot_power'] } });
  await page.waitForText('#engineStateText', 'Stopped · BrambleDex');
  const shown = await watchStatus(page);
  await page.page.click('#loadModelButton');
  const approval = 'Approve Windows Administrator access to restore the P100 power limit, then model loading will retry.';
  await page.waitForText('#bramblePowerStartupStatus', approval);
  assert.equal(await page.text('#runtimeEngineStatus'), approval);
  await page.shell('release', 'configure_p100_boot_power');
  await shown(`Load failed: ${marker}`);
  assert.equal(await page.text('#bramblePowerStartupStatus'), 'Startup power limit configured');
  const starts = await page.callsOf('start_brambledex_runtime');
  assert.deepEqual(starts.map((c) => c.args), [{ slotLimit: 4, powerLimitW: null }, { slotLimit: 4, powerLimitW: null }]);
  assert.deepEqual((await page.callsOf('configure_p100_boot_power')).map((c) => c.args), [{ watts: 125, remove: false }]);
  page.assertClean();

  const plain = await bramblePage({ extra: { errors: { start_brambledex_runtime: 'Load cancelled' } } });
  await plain.waitForText('#engineStateText', 'Stopped · BrambleDex');
  const plainShown = await watchStatus(plain);
  await plain.page.click('#loadModelButton');
  await plainShown('Load failed: Load cancelled');
  assert.deepEqual([(await plain.callsOf('start_brambledex_runtime')).length, (await plain.callsOf('configure_p100_boot_power')).length], [1, 0]);
  plain.assertClean();

  // The start-up's own line stays while no later runtime read or status poll replaces it.
  const auto = await bramblePage({ storage: { autoStartModel: true }, extra: { errors: { start_brambledex_runtime: marker, brambledex_runtime_status: 'Runtime status lock failed' }, hold: ['start_brambledex_runtime'] } });
  await auto.waitFor(() => window.__fakeShell.heldCount('start_brambledex_runtime') === 1);
  await auto.shell('hold', 'get_runtime_info');
  await auto.shell('release', 'start_brambledex_runtime');
  await auto.waitForText('#chatStatusText', `BrambleDex startup blocked: ${marker}`);
  assert.deepEqual([(await auto.callsOf('start_brambledex_runtime')).length, (await auto.callsOf('configure_p100_boot_power')).length], [1, 0]);
  auto.assertClean();
});
