'use strict';
// Page runs of the page shell: the stored record, the version, workspaces, the status line, load
// progress and the runtime refresh, the page without a bridge, and the start-up steps.
const { before, after, test } = require('node:test');
const assert = require('node:assert/strict');
const { PageHarness, VIRTUAL_START_MS } = require('./support/page');
const { runtimeInfo, coreShell } = require('./support/fake_runtime');

let harness;
before(async () => {
  harness = await new PageHarness().start();
});
after(() => harness.stop());

const SETTINGS = 'vellumo.settings.v2';
const UNAVAILABLE = 'Desktop runtime unavailable: open Vellumo as the Windows application to use this page';

function pageState(page, key) {
  return page.page.evaluate((k) => state[k], key);
}

async function startedPage(options) {
  const page = await harness.open(options);
  await page.waitFor(() => document.getElementById('chatStatusText').textContent !== 'Backend not connected');
  return page;
}

test('a legacy key is used and gone from local storage after start-up', async () => {
  const record = { settingsVersion: 2, backendMode: 'external', backendBaseUrl: 'http://10.0.0.5/v1', modelId: 'remote', apiKey: 'sk-legacy' };
  // The core names no mode of its own: the stored choice, with its key, is pushed to it.
  const page = await startedPage({
    storage: { [SETTINGS]: JSON.stringify(record) },
    shell: coreShell({ backend: { mode: '' } }, { answers: { set_backend_config: {}, test_backend: 'Connected: remote' } }),
  });
  const [push] = await page.callsOf('set_backend_config');
  assert.deepEqual(push.args, { config: { mode: 'external', baseUrl: 'http://10.0.0.5/v1', apiKey: 'sk-legacy', model: 'remote', llamaServerPath: '' } });
  const stored = await page.storage(SETTINGS);
  assert.equal(stored.includes('sk-legacy'), false);
  assert.equal(JSON.parse(stored).backendMode, 'external');
  assert.equal(await pageState(page, 'apiKey'), 'sk-legacy');
  page.assertClean();
});

test('the core\'s key mask is kept as is and never stored', async () => {
  const page = await startedPage({
    shell: coreShell({ backend: { mode: 'external', baseUrl: 'https://api.example/v1', apiKey: '********' } }, { answers: { test_backend: 'Connected: x' } }),
  });
  assert.equal(await pageState(page, 'apiKey'), '********');
  assert.equal((await page.storage(SETTINGS)).includes('********'), false);
  assert.equal((await page.page.content()).includes('********'), false);
  page.assertClean();
});

test('the page key of the same external base is kept when the core has none', async () => {
  const record = { settingsVersion: 3, backendMode: 'external', backendBaseUrl: 'https://api.example/v1', apiKey: 'sk-page' };
  const cases = [['https://api.example/v1', 'sk-page'], ['https://other.example/v1', '']];
  for (const [coreBase, key] of cases) {
    const page = await startedPage({
      storage: { [SETTINGS]: JSON.stringify(record) },
      shell: coreShell({ backend: { mode: 'external', baseUrl: coreBase, apiKey: '' } }, { errors: { test_backend: 'offline' } }),
    });
    assert.equal(await pageState(page, 'apiKey'), key, coreBase);
    page.assertClean();
  }
});

test('an unparsable record gives the defaults and the core\'s choice', async () => {
  const page = await startedPage({
    storage: { [SETTINGS]: '{"mode":' },
    shell: coreShell({ backend: { mode: 'local', model: 'core-model' }, contextWindow: 32768 }),
  });
  assert.equal(await pageState(page, 'backendMode'), 'local');
  assert.equal(await pageState(page, 'modelId'), 'core-model');
  assert.equal(await pageState(page, 'context'), 32768);
  assert.equal(await pageState(page, 'mode'), 'auto');
  assert.equal(await page.text('#contextHint'), '32K context');
  const written = JSON.parse(await page.storage(SETTINGS));
  assert.equal(written.settingsVersion, 3);
  assert.equal(written.backendMode, 'local');
  page.assertClean();
});

test('the version is shown while the runtime info is held, and "v—" on failure', async () => {
  const page = await harness.open({ shell: coreShell({}, { hold: ['get_runtime_info'] }) });
  await page.waitForText('#appVersionText', 'v0.7.034');
  assert.equal(await page.page.$eval('#appVersionButton', (b) => b.innerText), 'Vellumo v0.7.034');
  assert.equal(await page.page.$eval('#appVersionButton', (b) => b.title), 'Vellumo 0.7.034');
  assert.equal(await page.shell('heldCount', 'get_runtime_info'), 1);
  assert.equal((await page.calls())[0].command, 'get_app_version');
  page.assertClean();

  // A runtime info without a version: the monitor would write the one it holds.
  const failed = await startedPage({ shell: coreShell({ appVersion: null }, { errors: { get_app_version: 'version lookup failed' } }) });
  assert.equal(await failed.text('#appVersionText'), 'v—');
  assert.equal(await failed.page.$eval('#appVersionButton', (b) => b.title), 'Vellumo version unavailable: version lookup failed');
  failed.assertClean();
});

test('the stored workspace is shown; an id not among the six leaves Chat', async () => {
  const cases = [['runtimeSection', 'runtimeSection', 'Runtime & performance'], ['settingsSection', 'chatSection', 'Chat workspace']];
  for (const [stored, shown, title] of cases) {
    const page = await startedPage({ storage: { 'vellumo.activeWorkspace.v1': stored }, shell: coreShell() });
    const active = await page.page.$$eval('.workspace.is-active', (els) => els.map((e) => e.id));
    assert.deepEqual(active, [shown], stored);
    assert.equal(await page.text('#workspaceTitle'), title);
    assert.equal(await page.storage('vellumo.activeWorkspace.v1'), stored);
    page.assertClean();
  }
});

test('Tab then Enter on a navigation button switches; Chat focuses the prompt', async () => {
  const page = await startedPage({ shell: coreShell() });
  await page.page.focus('[data-page="chatSection"]');
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Enter');
  const view = () => page.page.evaluate(() => ({
    active: [...document.querySelectorAll('.workspace.is-active')].map((e) => e.id),
    hidden: [...document.querySelectorAll('.workspace[aria-hidden="true"]')].map((e) => e.id),
    current: [...document.querySelectorAll('[aria-current="page"]')].map((e) => e.dataset.page),
    kicker: document.getElementById('workspaceKicker').textContent,
    focused: document.activeElement && (document.activeElement.id || document.activeElement.dataset.page),
  }));
  let v = await view();
  assert.deepEqual(v.active, ['modelsSection']);
  assert.deepEqual(v.current, ['modelsSection']);
  assert.deepEqual(v.hidden.sort(), ['analyticsSection', 'chatSection', 'hubSection', 'logsSection', 'runtimeSection']);
  assert.equal(v.kicker, 'WORKSPACE / MODELS');
  assert.equal(await page.storage('vellumo.activeWorkspace.v1'), 'modelsSection');
  await page.page.keyboard.down('Shift');
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.up('Shift');
  await page.page.keyboard.press('Enter');
  v = await view();
  assert.deepEqual(v.active, ['chatSection']);
  assert.deepEqual(v.current, ['chatSection']);
  assert.equal(v.focused, 'promptInput');
  // The version button opens the Runtime workspace without moving the focus to the prompt.
  await page.page.click('#appVersionButton');
  v = await view();
  assert.deepEqual(v.active, ['runtimeSection']);
  assert.equal(v.focused, 'appVersionButton');
  page.assertClean();
});

test('the accent button moves to the next pair and writes the record', async () => {
  const page = await startedPage({ shell: coreShell() });
  await page.page.click('#accentButton');
  const accent = await page.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
  assert.equal(accent, '#06b6d4');
  assert.equal(JSON.parse(await page.storage(SETTINGS)).accentIndex, 1);
  page.assertClean();
});

test('the status line of each kind', async () => {
  const cases = [
    ['ok', { modelReady: true, lastEventMs: VIRTUAL_START_MS - 42000 }, 'Model running · Auto · เหตุการณ์ล่าสุด 42 วินาทีที่แล้ว', 'Runtime ready'],
    ['warn', { llamaServerFound: false }, 'Runtime installs automatically on first load · ไม่มีเหตุการณ์', 'Runtime status'],
  ];
  for (const [kind, info, text, title] of cases) {
    const page = await startedPage({ shell: coreShell(info) });
    assert.equal(await page.text('#chatStatusText'), text);
    assert.equal(await page.text('#sidebarStatusText'), text);
    assert.equal(await page.text('#sidebarStatusTitle'), title);
    assert.equal(await page.page.$eval('#chatStatusDot', (d) => d.className), `status-dot is-${kind}`);
    await page.screenshot(`status-${kind}`);
    page.assertClean();
  }
  const bad = await startedPage({ shell: coreShell({}, { errors: { get_runtime_info: 'Runtime info task failed: worker gone' } }) });
  assert.equal(await bad.text('#chatStatusText'), 'Runtime unavailable');
  assert.equal(await bad.text('#sidebarStatusTitle'), 'Runtime needs attention');
  assert.equal(await bad.page.$eval('#sidebarStatusDot', (d) => d.className), 'status-dot is-bad');
  const bubbles = await bad.page.$$eval('.message.assistant .bubble', (els) => els.map((e) => e.textContent));
  assert.equal(bubbles.at(-1), 'Runtime initialization failed: Runtime info task failed: worker gone');
  await bad.screenshot('status-bad');
  bad.assertClean();
});

test('terminal progress frames end the load display; a failure is red and "ERROR"', async () => {
  const cases = [
    [{ stage: 'Model ready', percent: 100, detail: '' }, false, 'AUTO'],
    [{ stage: 'Model unloaded', percent: 100, detail: '' }, false, 'AUTO'],
    [{ stage: 'Model load failed: out of memory', percent: 100, detail: '' }, true, 'ERROR'],
  ];
  const page = await startedPage({ shell: coreShell() });
  const view = () => page.page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('loadProgress')).display !== 'none',
    failed: document.getElementById('loadProgressBar').classList.contains('is-failed'),
    badge: document.getElementById('turboFitBadge').textContent,
    text: document.getElementById('loadProgressText').textContent,
    percent: document.getElementById('loadProgressPercent').textContent,
    age: document.getElementById('loadProgressAge').textContent,
    active: Boolean(state.loadProgress && state.loadProgress.active),
  }));
  await page.page.click('[data-page="modelsSection"]');
  for (const [terminal, failed, badge] of cases) {
    await page.emit('runtime-progress', { stage: 'Loading model', percent: 40, detail: 'offloading layers', updatedAt: VIRTUAL_START_MS - 3000 });
    let v = await view();
    assert.deepEqual(v, { shown: true, failed: false, badge: 'LOADING', text: 'Loading model — offloading layers', percent: '40%', age: ' · 3 วิที่แล้ว', active: true });
    if (terminal.stage === 'Model ready') await page.screenshot('models-load-progress');
    await page.emit('runtime-progress', Object.assign({ updatedAt: VIRTUAL_START_MS }, terminal));
    v = await view();
    assert.equal(v.shown, false, terminal.stage);
    assert.equal(v.active, false, terminal.stage);
    assert.equal(v.failed, failed, terminal.stage);
    assert.equal(v.badge, badge, terminal.stage);
  }
  // An empty payload is ignored.
  await page.emit('runtime-progress', {});
  assert.equal((await view()).badge, 'ERROR');
  page.assertClean();
});

test('frames stopping past 120 s end the load display at the next refresh', async () => {
  const page = await startedPage({ shell: coreShell() });
  await page.page.click('[data-page="modelsSection"]');
  await page.emit('runtime-progress', { stage: 'Loading model', percent: 10, detail: '', updatedAt: VIRTUAL_START_MS });
  const active = () => page.page.evaluate(() => Boolean(state.loadProgress && state.loadProgress.active));
  await page.advance(113000); // refreshes at 3 s, 13 s, ... 113 s: the frame is 113 s old
  assert.equal(await active(), true);
  await page.advance(10000); // the refresh at 123 s
  assert.equal(await active(), false);
  assert.equal(await page.page.$eval('#loadProgress', (b) => getComputedStyle(b).display), 'none');
  assert.equal(await page.text('#turboFitBadge'), 'AUTO');
  page.assertClean();
});

test('a held runtime refresh is never overlapped', async () => {
  const page = await startedPage({ shell: coreShell() });
  const infoCalls = async () => (await page.callsOf('get_runtime_info')).length;
  assert.equal(await infoCalls(), 1);
  await page.shell('hold', 'get_runtime_info');
  await page.advance(3000);
  assert.equal(await infoCalls(), 2);
  await page.advance(60000);
  assert.equal(await infoCalls(), 2);
  await page.shell('setAnswer', 'get_runtime_info', runtimeInfo({ modelReady: true }));
  await page.shell('release', 'get_runtime_info');
  await page.waitForText('#sidebarStatusTitle', 'Runtime ready');
  await page.advance(10000);
  assert.equal(await infoCalls(), 3);
  page.assertClean();
});

test('without the bridge the page renders, commands fail with the unavailable text, nothing is subscribed', async () => {
  const page = await startedPage({ shell: null });
  assert.equal(await page.text('#workspaceTitle'), 'Chat workspace');
  assert.equal(await page.text('#chatStatusText'), 'Runtime unavailable');
  const bubbles = await page.page.$$eval('.message.assistant .bubble', (els) => els.map((e) => e.textContent));
  assert.equal(bubbles.at(-1), `Runtime initialization failed: ${UNAVAILABLE}`);
  assert.equal(await page.text('#appVersionText'), 'v—');
  assert.equal(await page.page.$eval('#appVersionButton', (b) => b.title), `Vellumo version unavailable: ${UNAVAILABLE}`);
  const rejection = await page.page.evaluate(() => invoke('get_runtime_info').then(() => 'resolved', (e) => e.message));
  assert.equal(rejection, UNAVAILABLE);
  page.assertClean();

  // A shell without event subscription: start-up goes on and nothing is subscribed.
  const quiet = await startedPage({ shell: coreShell({ modelReady: true }, { listen: false }) });
  assert.equal(await quiet.page.evaluate(() => Object.keys(window.__fakeShell.listeners).length), 0);
  assert.equal(await quiet.text('#sidebarStatusTitle'), 'Runtime ready');
  quiet.assertClean();
});

test('start-up subscribes to both core events before it reads the runtime', async () => {
  const page = await harness.open({ shell: coreShell({}, { hold: ['get_runtime_info'] }) });
  await page.waitFor(() => window.__fakeShell.heldCount('get_runtime_info') === 1);
  // The update banner and the Discover workspace subscribe to their own events apart from start-up.
  const events = await page.page.evaluate(() => Object.keys(window.__fakeShell.listeners).sort());
  assert.deepEqual(events.filter((e) => e !== 'app-update-status' && e !== 'hf-download-progress'), ['inference-log', 'runtime-progress']);
  page.assertClean();
});

const NEMOTRON = 'nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf';

test('the Nemotron migration sends both commands with the exact config; a failure switches auto-start off', async () => {
  const usb = { path: `E:\\models\\${NEMOTRON}`, name: NEMOTRON, sizeBytes: 25769803776 };
  const nvme = { path: `C:\\models\\${NEMOTRON}`, name: NEMOTRON, sizeBytes: 25769803776 };
  const page = await startedPage({
    storage: { [SETTINGS]: JSON.stringify({ settingsVersion: 3, autoStartModel: false }) },
    shell: coreShell({ selectedModel: usb }, { answers: { select_nemotron_nvme: nvme, set_vgpu_config: { mode: 'cpu-ram' } } }),
  });
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'set_vgpu_config'));
  const calls = (await page.calls()).map((c) => c.command);
  assert.ok(calls.indexOf('select_nemotron_nvme') < calls.indexOf('set_vgpu_config'));
  const [vgpu] = await page.callsOf('set_vgpu_config');
  assert.equal(JSON.stringify(vgpu.args),
    '{"config":{"mode":"cpu-ram","thermalProtection":true,"p100CoolingVerified":false,"warningC":75,"criticalC":80,"recoveryC":70}}');
  assert.equal(await pageState(page, 'selectedModelPath'), nvme.path);
  assert.deepEqual(await page.page.evaluate(() => [state.context, state.mode, state.speculativeMode, state.flashAttention]), [65536, 'speed', 'normal', true]);
  page.assertClean();

  for (const failing of ['select_nemotron_nvme', 'set_vgpu_config']) {
    const failed = await startedPage({
      shell: coreShell({ selectedModel: usb }, {
        answers: { select_nemotron_nvme: nvme, set_vgpu_config: {} },
        errors: { [failing]: 'Expected the previously benchmarked Nemotron Bolt 74B GGUF on internal NVMe' },
      }),
    });
    await failed.waitFor(() => JSON.parse(localStorage.getItem('vellumo.settings.v2') || '{}').autoStartModel === false);
    assert.equal(await pageState(failed, 'autoStartModel'), false, failing);
    assert.equal(await pageState(failed, 'selectedModelPath'), usb.path, failing);
    failed.assertClean();
  }
});

test('BrambleDex at start-up starts the runtime with the stored slots; a failure blocks it with no llama.cpp command', async () => {
  const page = await harness.open({
    storage: { [SETTINGS]: JSON.stringify({ settingsVersion: 3, brambledexSlotLimit: 2 }) },
    shell: coreShell({ backend: { mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab' } }, {
      hold: ['start_brambledex_runtime'],
      errors: { start_brambledex_runtime: 'Installed BrambleDex runner or Python 3.13 missing' },
    }),
  });
  await page.waitFor(() => window.__fakeShell.heldCount('start_brambledex_runtime') === 1);
  const [start] = await page.callsOf('start_brambledex_runtime');
  assert.equal(JSON.stringify(start.args), '{"slotLimit":2,"powerLimitW":null}');
  assert.equal(await page.text('#chatStatusText'), 'Starting default BrambleDex runtime…');
  assert.equal(await page.text('#sidebarStatusTitle'), 'Loading runtime');
  await page.shell('hold', 'get_runtime_info');
  await page.shell('release', 'start_brambledex_runtime');
  await page.waitForText('#chatStatusText', 'BrambleDex startup blocked: Installed BrambleDex runner or Python 3.13 missing');
  assert.equal(await page.text('#sidebarStatusTitle'), 'Runtime needs attention');
  assert.equal(await page.shell('heldCount', 'get_runtime_info'), 1);
  const commands = (await page.calls()).map((c) => c.command);
  assert.deepEqual(commands.filter((c) => /local_model|preview_runtime_plan/.test(c)), []);
  page.assertClean();

  const ok = await startedPage({
    shell: coreShell({ backend: { mode: 'brambledex' } }, { answers: { start_brambledex_runtime: 'BrambleDex started' } }),
  });
  await ok.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'start_brambledex_runtime'));
  const [first] = await ok.callsOf('start_brambledex_runtime');
  assert.equal(JSON.stringify(first.args), '{"slotLimit":4,"powerLimitW":null}');
  ok.assertClean();
});
