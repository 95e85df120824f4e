'use strict';
// Page runs of GPU telemetry and the vision panel in the Model library, and of the virtual GPU and
// smart prefix panels in Runtime & performance, against the fake shell and the fake local API.
const { beforeEach, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage } = require('./support/fake_runtime');
const { sendJson } = require('./support/fake_api');

const harness = fileHarness();
beforeEach(() => harness.api.reset(harness.origin));
const GiB = 1024 ** 3;
const MiB = 1024 * 1024;
const MODEL = { path: 'C:\\Models\\Qwen-VL-8B-Q4_K_M.gguf', name: 'Qwen-VL-8B-Q4_K_M.gguf', sizeBytes: 5 * GiB };
const PLAN = { visionProjector: 'mmproj-qwen.gguf' };
const LOADED = { modelReady: true, modelRunning: true, selectedModel: MODEL, runningModel: MODEL, runtimePlan: PLAN };
const P100 = {
  uuid: 'GPU-p100', name: 'Tesla P100-PCIE-16GB', tempC: 48, thermalThrottled: false, utilizationPct: 37, memoryUsedMib: 15000,
  memoryTotalMib: 16280, memoryFreeMib: null, coreClockMhz: 1328, memoryClockMhz: 715, powerLimitW: 250, powerMinW: 125, powerMaxW: 250,
};
const GTX = {
  uuid: 'GPU-gtx', name: 'NVIDIA GeForce GTX 1650', tempC: 52, thermalThrottled: false, utilizationPct: 4, memoryUsedMib: 900,
  memoryTotalMib: 4096, memoryFreeMib: 3100, coreClockMhz: 300, memoryClockMhz: 405, powerLimitW: 75, powerMinW: null, powerMaxW: null,
};
const NO_VISION = { enabled: false, endpoint: '', apiKey: '', model: '' };
const EXTERNAL = { enabled: true, endpoint: 'https://vl.example/v1', apiKey: '••••••••5678', model: 'vl-large' };
const VGPU = {
  config: { mode: 'single', thermalProtection: true, p100CoolingVerified: false, warningC: 72, criticalC: 83, recoveryC: 66, idleUnloadMinutes: 0, cpuFallbackOnCritical: false },
  active: { profile: 'single' }, pendingReload: false, thermal: { sensorAvailable: false }, autoChoice: 'single', benchmarks: [],
};
const PREFIX = { enabled: true, stage: 'learned', repeatedMatches: 4, candidateBytes: 6144, lastDurationMs: null, detail: 'Hermes system prefix learned.' };

function answers(extra) {
  return Object.assign({
    get_gpu_thermals: [P100, GTX], get_vl_config: NO_VISION, get_hardware_info: { selectedCudaUuid: 'GPU-p100' },
    get_vgpu_status: VGPU, get_smart_prefix_status: PREFIX, get_language_policy: { reasoning: 'auto', response: 'auto' },
    set_backend_config: {}, preview_runtime_plan: PLAN,
  }, extra);
}

async function panelsPage(info, extra = {}, workspace = 'modelsSection') {
  const page = await harness.open({ storage: settingsStorage(), shell: coreShell(info, { answers: answers(extra.answers), errors: extra.errors, hold: extra.hold }) });
  await page.started();
  await page.page.click(`[data-page="${workspace}"]`);
  return page;
}

const cardTexts = (page) => page.page.$$eval('#gpuThermalCards .gpu-card', (cards) => cards.map((c) => [
  c.querySelector('.gpu-name').textContent, c.querySelector('.gpu-temp').textContent,
  Array.from(c.querySelectorAll('.gpu-metrics dd')).map((d) => d.textContent).join(' | '), c.className]));
const thermalCalls = async (page) => (await page.callsOf('get_gpu_thermals')).length;

test('GPU cards: temperatures, levels, the free estimate, and the status line', async () => {
  const page = await panelsPage({});
  await page.waitFor(() => document.querySelectorAll('#gpuThermalCards .gpu-card').length === 2);
  assert.deepEqual(await cardTexts(page), [
    ['Tesla P100-PCIE-16GB', '48°CNormal', '37% | 14.6 / 15.9 GB | 1,280 MiB est. | 1,328 MHz | 715 MHz | 250 W (range 125-250 W)', 'gpu-card level-normal'],
    ['NVIDIA GeForce GTX 1650', '52°CNormal', '4% | 0.9 / 4.0 GB | 3,100 MiB | 300 MHz | 405 MHz | 75 W', 'gpu-card level-normal'],
  ]);
  assert.match(await page.text('#gpuThermalStatus'), /^Updated \d\d:\d\d:\d\d · every 5s$/);
  assert.equal(await page.page.$eval('#gpuThermalCards .badge', (b) => b.textContent), 'INFERENCE GPU');
  await page.page.$eval('#gpuThermalCards', (el) => el.scrollIntoView());
  await page.screenshot('gpu-cards-normal');

  await page.shell('setAnswer', 'get_gpu_thermals', [Object.assign({}, P100, { tempC: 84, memoryUsedMib: 15900 }), Object.assign({}, GTX, { tempC: 65, thermalThrottled: true }), { name: null, tempC: null }]);
  await page.advance(5000);
  await page.waitFor(() => document.querySelectorAll('#gpuThermalCards .gpu-card').length === 3);
  const hot = await cardTexts(page);
  assert.deepEqual(hot.map((c) => [c[1], c[3]]), [['84°CHot', 'gpu-card level-hot'], ['65°CTHERMAL THROTTLING', 'gpu-card level-hot'], ['—Sensor unavailable', 'gpu-card level-unavailable']]);
  assert.match(hot[0][2], /\| 380 MiB est\. · OOM risk \|/);
  assert.equal(hot[2][0], 'NVIDIA GPU');
  await page.page.$eval('#gpuThermalCards', (el) => el.scrollIntoView());
  await page.screenshot('gpu-cards-hot-throttled');

  await page.shell('setError', 'get_gpu_thermals', 'nvidia-smi not found');
  await page.advance(5000);
  await page.waitForText('#gpuThermalStatus', 'Sensor unavailable');
  assert.equal(await page.text('#gpuThermalCards'), 'GPU temperature is unavailable. Check the NVIDIA driver and nvidia-smi.');
  page.assertClean();
});

test('GPU refreshes: a collapsed card stays collapsed, none elsewhere, one at once on return and when visible again', async () => {
  const page = await panelsPage({});
  await page.waitFor(() => document.querySelectorAll('#gpuThermalCards .gpu-card').length === 2);
  assert.equal(await thermalCalls(page), 1);
  assert.equal((await page.callsOf('get_vl_config')).length >= 2, true, 'each GPU read re-reads the vision configuration');
  await page.page.click('#gpuThermalCards [data-gpu-key="GPU-gtx"] summary');
  await page.advance(5000);
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_gpu_thermals').length === 2);
  await page.advance(0);
  assert.deepEqual(await page.page.$$eval('#gpuThermalCards details', (ds) => ds.map((d) => d.open)), [true, false]);

  await page.page.click('[data-page="chatSection"]');
  await page.advance(15000);
  assert.equal(await thermalCalls(page), 2);
  await page.page.click('[data-page="modelsSection"]');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_gpu_thermals').length === 3);

  // Hidden: no reads; visible again: one at once, even within the spacing.
  await page.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.advance(10000);
  assert.equal(await thermalCalls(page), 3);
  await page.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_gpu_thermals').length === 4);
  page.assertClean();
});

async function runtimePanels(info, extra) {
  const page = await panelsPage(info, extra, 'runtimeSection');
  await page.waitFor(() => !document.getElementById('advancedCompatibility').hidden);
  await page.page.click('#advancedCompatibility summary');
  await page.waitForText('#prefixStage', 'Learned from Hermes traffic');
  return page;
}

test('virtual GPU: the idle value normalised, the thresholds sent back, only a strategy change marks the settings dirty', async () => {
  const saved = (idle, mode) => ({ answers: { set_vgpu_config: Object.assign({}, VGPU, { config: Object.assign({}, VGPU.config, { idleUnloadMinutes: idle, mode }) }) } });
  const page = await runtimePanels(LOADED, saved(240, 'single'));
  assert.match(await page.text('#vgpuAdvice'), /Selected GPU thermal monitor: sensor unavailable\./);
  assert.equal(await page.text('#vgpuActiveProfile'), 'P100 GPU');
  await page.page.$eval('#advancedCompatibility', (el) => el.scrollIntoView());
  await page.screenshot('runtime-advanced-open');
  const status = await page.text('#chatStatusText');

  await page.page.click('#vgpuIdleInput', { clickCount: 3 });
  await page.page.keyboard.type('500');
  await page.page.keyboard.press('Tab');
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'set_vgpu_config'));
  const [first] = await page.callsOf('set_vgpu_config');
  assert.deepEqual(first.args.config, { mode: 'single', thermalProtection: true, p100CoolingVerified: false, warningC: 72, criticalC: 83,
    recoveryC: 66, idleUnloadMinutes: 240, cpuFallbackOnCritical: false });
  await page.waitFor(() => !document.getElementById('vgpuIdleInput').disabled);
  assert.equal(await page.page.$eval('#vgpuIdleInput', (el) => el.value), '240');

  await page.shell('setAnswer', 'set_vgpu_config', saved(3, 'single').answers.set_vgpu_config);
  await page.page.click('#vgpuIdleInput', { clickCount: 3 });
  await page.page.keyboard.type('2.6');
  await page.page.keyboard.press('Tab');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'set_vgpu_config').length === 2);
  assert.equal((await page.callsOf('set_vgpu_config'))[1].args.config.idleUnloadMinutes, 3);
  await page.waitFor(() => !document.getElementById('vgpuCoolingInput').disabled);

  // The cooling box alone (by the keyboard) saves but marks nothing dirty.
  await page.page.focus('#vgpuCoolingInput');
  await page.page.keyboard.press('Space');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'set_vgpu_config').length === 3);
  assert.equal((await page.callsOf('set_vgpu_config'))[2].args.config.p100CoolingVerified, true);
  await page.waitFor(() => !document.getElementById('vgpuModeSelect').disabled);
  assert.equal(await page.text('#chatStatusText'), status);
  assert.equal(await page.text('#loadModelButton') === 'Apply & reload', false);

  await page.shell('setAnswer', 'set_vgpu_config', saved(3, 'auto').answers.set_vgpu_config);
  await page.page.select('#vgpuModeSelect', 'auto');
  await page.waitForText('#chatStatusText', 'GPU strategy saved — reload model when Hermes is idle');
  assert.equal((await page.callsOf('set_vgpu_config'))[3].args.config.mode, 'auto');
  page.assertClean();
});

test('smart prefix: a failed switch returns to its earlier position; a save failure of the virtual GPU says so', async () => {
  const page = await runtimePanels({}, { errors: { set_smart_prefix_enabled: 'prefix store locked', set_vgpu_config: 'config write failed' } });
  assert.equal(await page.text('#prefixStats'), '4 matching request(s) · 6.0 KB candidate');
  // The status read after the switch is held, so its failure text stays in view.
  await page.shell('hold', 'get_smart_prefix_status');
  await page.page.focus('#prefixSwitch');
  await page.page.keyboard.press('Enter');
  await page.waitForText('#prefixDetail', 'Could not update prefill settings: prefix store locked');
  assert.deepEqual(await page.page.$eval('#prefixSwitch', (el) => [el.getAttribute('aria-checked'), el.disabled]), ['true', false]);
  assert.deepEqual((await page.callsOf('set_smart_prefix_enabled')).map((c) => c.args), [{ enabled: false }]);
  await page.shell('release', 'get_smart_prefix_status');
  await page.waitForText('#prefixDetail', PREFIX.detail);

  await page.page.click('#vgpuThermalInput');
  await page.waitForText('#vgpuAdvice', 'Could not save Virtual GPU settings: config write failed');
  assert.equal(await page.page.$eval('#vgpuThermalInput', (el) => el.disabled), false);
  page.assertClean();
});

function imageFile(name, bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-vision-'));
  const file = path.join(dir, name);
  const png = Buffer.alloc(bytes);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
  fs.writeFileSync(file, png);
  return file;
}

async function openVision(page) {
  for (const summary of await page.page.$$('#visionPanel summary')) await summary.click();
  await page.page.$eval('#visionPanel', (el) => el.scrollIntoView());
}

const sendDisabled = (page) => page.page.$eval('#vlSendButton', (b) => b.disabled);

test('vision: local, external without a model, unsaved edits, the file limits and the external answer', async () => {
  const page = await panelsPage(LOADED, { answers: { get_vl_config: NO_VISION } });
  await page.waitForText('#vlRouteStatus', 'Local Vision · Projector');
  await openVision(page);
  assert.equal(await page.text('#vlAdvice'), 'Local Vision พร้อมใช้งาน · mmproj-qwen.gguf');
  await page.screenshot('vision-local');

  // External on without a model: the projector model is loaded, yet sending stays disabled.
  await page.shell('setAnswer', 'save_vl_config', Object.assign({}, EXTERNAL, { model: '' }));
  await page.page.click('#vlEnabledInput');
  await page.page.type('#vlEndpointInput', EXTERNAL.endpoint);
  await page.page.click('#vlSaveButton');
  await page.waitForText('#vlRouteStatus', 'External Vision · ยังไม่เลือกโมเดล');
  const big = imageFile('big.png', 16 * MiB);
  const fine = imageFile('fine.png', 12 * MiB);
  await (await page.page.$('#vlImageInput')).uploadFile(big);
  await page.page.type('#vlQuestionInput', 'ภาพนี้คืออะไร');
  assert.equal(await sendDisabled(page), true);

  await page.shell('setAnswer', 'save_vl_config', EXTERNAL);
  await page.page.type('#vlModelInput', 'vl-large');
  assert.equal(await page.text('#vlAdvice'), 'มีการแก้ไขการเชื่อมต่อ · กดบันทึกการตั้งค่าก่อนทดสอบส่งภาพ');
  await page.screenshot('vision-unsaved');
  await page.page.click('#vlSaveButton');
  await page.waitForText('#vlRouteStatus', 'External Vision · vl-large');
  assert.deepEqual((await page.callsOf('save_vl_config')).at(-1).args.config, { enabled: true, endpoint: EXTERNAL.endpoint, apiKey: EXTERNAL.apiKey, model: 'vl-large' });
  assert.equal(await page.page.$eval('#vlApiKeyInput', (el) => el.value), EXTERNAL.apiKey);
  assert.equal(await sendDisabled(page), false);

  // Typing in "API URL" disables sending until saved; the save sends the mask back as the key.
  await page.page.type('#vlEndpointInput', '/');
  assert.equal(await sendDisabled(page), true);
  await page.page.click('#vlSaveButton');
  await page.waitFor(() => !document.getElementById('vlSendButton').disabled);
  assert.equal((await page.callsOf('save_vl_config')).at(-1).args.config.apiKey, EXTERNAL.apiKey);

  await page.page.click('#vlSendButton');
  await page.waitForText('#vlResult', 'รองรับ JPG, PNG, WebP ไม่เกิน 15 MiB');
  const asked = [];
  harness.api.route('POST', '/v1/vellumo/vision/complete', (req, res) => {
    asked.push(req.json);
    sendJson(res, 200, { vl_answer: 'A <b>cat</b> on a mat.', elapsed_ms: 812, model: 'vl-large' });
  });
  await (await page.page.$('#vlImageInput')).uploadFile(fine);
  await page.page.click('#vlSendButton');
  await page.waitFor(() => document.querySelector('#vlResult .vision-answer'));
  assert.deepEqual(await page.page.$$eval('#vlResult p', (ps) => ps.map((p) => p.textContent)),
    ['VL API ตอบ:', 'A <b>cat</b> on a mat.', 'ใช้เวลา 812 ms · โมเดล: vl-large']);
  assert.deepEqual([asked.length, asked[0].image_mime, asked[0].prompt, asked[0].model, Buffer.from(asked[0].image_b64, 'base64').length],
    [1, 'image/png', 'ภาพนี้คืออะไร', 'vl-large', 12 * MiB]);
  assert.equal((await page.page.$$('#vlResult b')).length, 0);
  await page.screenshot('vision-external');
  page.assertClean();
});

test('vision: suggestions and their hint, a failed save keeps the typed values, a poll never overwrites edits', async () => {
  const models = [{ id: 'text-only', vision: false, verified: true }, { id: 'vl-large', vision: true, verified: false }, { id: 'mystery', vision: false, verified: false }];
  const page = await panelsPage(LOADED, { answers: { get_vl_config: EXTERNAL, list_vl_models: { models } }, errors: { save_vl_config: 'vision settings are read-only' } });
  await page.waitForText('#vlRouteStatus', 'External Vision · vl-large');
  await openVision(page);
  await page.page.click('#vlFetchModelsButton');
  await page.waitFor(() => document.querySelectorAll('#vlModelOptions option').length === 1);
  assert.deepEqual((await page.callsOf('list_vl_models'))[0].args, { endpoint: EXTERNAL.endpoint, apiKey: EXTERNAL.apiKey });
  const hint = (n) => `พบ 3 โมเดล · เลือกได้ ${n} รายการ · ตัด 1 โมเดลที่ Provider ระบุว่าไม่รองรับภาพ (โมเดลที่ไม่ยืนยันต้องทดลองด้วยภาพจริง)`;
  assert.equal(await page.text('#vlModelHint'), hint(1));
  await page.page.focus('#vlShowAllInput');
  await page.page.keyboard.press('Space');
  await page.waitFor(() => document.querySelectorAll('#vlModelOptions option').length === 2);
  assert.equal(await page.text('#vlModelHint'), hint(2));

  await page.page.click('#vlModelInput', { clickCount: 3 });
  await page.page.keyboard.type('mystery');
  await page.advance(5000);
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_gpu_thermals').length === 2);
  await page.advance(0);
  assert.equal(await page.page.$eval('#vlModelInput', (el) => el.value), 'mystery');
  await page.page.click('#vlSaveButton');
  await page.waitForText('#vlAdvice', 'บันทึก Vision API settings ไม่สำเร็จ: vision settings are read-only');
  assert.deepEqual(await page.page.$$eval('#vlEnabledInput, #vlEndpointInput, #vlModelInput', (els) => els.map((e) => (e.type === 'checkbox' ? e.checked : e.value))),
    [true, EXTERNAL.endpoint, 'mystery']);
  assert.equal(await sendDisabled(page), true);
  page.assertClean();
});

test('keyboard: the collapsibles open and close by Enter and Space, Tab reaches the vision and virtual GPU controls', async () => {
  const page = await panelsPage(LOADED);
  await page.waitFor(() => document.querySelectorAll('#gpuThermalCards .gpu-card').length === 2);
  const isOpen = (selector) => page.page.$eval(selector, (d) => d.open);
  const focusedId = () => page.page.evaluate(() => document.activeElement && document.activeElement.id);

  await page.page.focus('#gpuThermalCards [data-gpu-key="GPU-p100"] summary');
  await page.page.keyboard.press('Space');
  await page.waitFor(() => !document.querySelector('#gpuThermalCards [data-gpu-key="GPU-p100"] details').open);
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.querySelector('#gpuThermalCards [data-gpu-key="GPU-p100"] details').open);

  const [settings, imageTest] = await page.page.$$('#visionPanel summary');
  await settings.focus();
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.querySelector('#visionPanel details').open);
  await page.page.keyboard.press('Tab');
  assert.equal(await focusedId(), 'vlEnabledInput');
  await page.page.keyboard.press('Space');
  await page.waitForText('#vlAdvice', 'มีการแก้ไขการเชื่อมต่อ · กดบันทึกการตั้งค่าก่อนทดสอบส่งภาพ');
  for (const id of ['vlEndpointInput', 'vlApiKeyInput', 'vlModelInput', 'vlFetchModelsButton', 'vlSaveButton', 'vlShowAllInput']) {
    await page.page.keyboard.press('Tab');
    assert.equal(await focusedId(), id);
  }
  await imageTest.focus();
  await page.page.keyboard.press('Space');
  await page.waitFor(() => document.querySelectorAll('#visionPanel details')[1].open);
  await page.page.keyboard.press('Tab');
  assert.equal(await focusedId(), 'vlImageInput');
  await page.page.keyboard.press('Tab');
  assert.equal(await focusedId(), 'vlQuestionInput');
  await page.screenshot('vision-keyboard-open');

  await page.page.click('[data-page="runtimeSection"]');
  await page.waitFor(() => !document.getElementById('advancedCompatibility').hidden);
  await page.page.focus('#advancedCompatibility summary');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.getElementById('advancedCompatibility').open);
  for (const id of ['vgpuModeSelect', 'vgpuThermalInput', 'vgpuCoolingInput', 'vgpuCpuFallbackInput', 'vgpuIdleInput', 'prefixSwitch']) {
    await page.page.keyboard.press('Tab');
    assert.equal(await focusedId(), id);
  }
  await page.page.focus('#advancedCompatibility summary');
  await page.page.keyboard.press('Space');
  await page.waitFor(() => !document.getElementById('advancedCompatibility').open);
  assert.equal(await isOpen('#advancedCompatibility'), false);
  page.assertClean();
});
