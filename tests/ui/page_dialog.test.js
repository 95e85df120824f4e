'use strict';
// Page runs of the backend connection dialog: opening and closing, the configuration each mode
// sends, the key mask the core answers, the connection test, the managed Fenn4 engine with its
// 10 s poll and Stop, and "Browse".
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage, SETTINGS_KEY, INTERNAL_LLAMA, PUBLIC_API } = require('./support/fake_runtime');

const harness = fileHarness();
const MASK = '********';
const MODEL = { path: 'C:\\Models\\Qwen3-8B-Q4_K_M.gguf', name: 'Qwen3-8B-Q4_K_M.gguf', sizeBytes: 5027783488 };
const REFUSED_MASK = 'Enter the API key again: the saved key belongs to another endpoint';

// The core's side of set_backend_config as the page sees it: it answers the configuration it
// stored, with its mask for a key it holds.
function storedAnswer(config) {
  return Object.assign({}, config, { apiKey: config.apiKey ? MASK : '' });
}

async function dialogPage(info, answers = {}, extra = {}) {
  const page = await harness.open({
    storage: extra.storage || settingsStorage(),
    shell: coreShell(info, {
      answers: Object.assign({ set_backend_config: {}, get_hardware_info: {}, get_language_policy: { reasoning: 'auto', response: 'auto' } }, answers),
      errors: extra.errors,
      hold: extra.hold,
    }),
  });
  if (extra.started !== false) {
    await page.started();
  }
  await page.page.click('[data-page="runtimeSection"]');
  await page.page.click('#apiSettingsButton');
  return page;
}

const result = (page) => page.text('#backendResult');
const lastConfig = async (page) => (await page.callsOf('set_backend_config')).at(-1).args.config;
const visible = (page) => page.page.evaluate(() => ['localBackendFields', 'fenn4BackendFields', 'externalBackendFields']
  .filter((id) => !document.getElementById(id).hidden));

async function typeInto(page, selector, text) {
  await page.page.$eval(selector, (el) => {
    el.value = '';
  });
  await page.page.type(selector, text);
}

test('"API Settings" opens the dialog from the keyboard; "×" and the backdrop close it', async () => {
  const page = await dialogPage({});
  const open = () => page.page.$eval('#apiModal', (el) => !el.hidden);
  assert.equal(await open(), true);
  assert.equal(await page.text('#publicApiText'), PUBLIC_API);
  await page.page.keyboard.press('Enter'); // the focus is on "×"
  assert.equal(await open(), false);
  assert.equal(await page.page.evaluate(() => document.activeElement.id), 'apiSettingsButton');
  await page.page.keyboard.press('Space');
  assert.equal(await open(), true);
  await page.page.click('#backendResult'); // a click inside the dialog keeps it open
  assert.equal(await open(), true);
  await page.page.mouse.click(20, 20);
  assert.equal(await open(), false);
  page.assertClean();
});

test('"external": the mask is sent back, a typed key replaces it, an empty model is "local-model", nothing is stored', async () => {
  const info = { backend: { mode: 'external', baseUrl: 'https://api.example/v1', model: 'Hermes-3', apiKey: MASK } };
  const page = await dialogPage(info, { set_backend_config: storedAnswer({ mode: 'external', baseUrl: 'https://api.example/v1', apiKey: MASK, model: 'local-model', llamaServerPath: '' }), test_backend: 'Connected: https://api.example/v1', stop_local_model: null });
  assert.deepEqual(await visible(page), ['externalBackendFields']);
  assert.equal(await page.page.$eval('#backendApiKeyInput', (el) => el.value), MASK);
  assert.equal(await page.page.$eval('#backendApiKeyInput', (el) => el.type), 'password');
  await page.screenshot('dialog-external');
  await typeInto(page, '#backendModelInput', '   ');
  await page.page.click('#saveBackendButton');
  await page.waitForText('#chatStatusText', 'Backend connected');
  assert.deepEqual(await lastConfig(page), { mode: 'external', baseUrl: 'https://api.example/v1', apiKey: MASK, model: 'local-model', llamaServerPath: '' });
  assert.equal(await result(page), 'Connected: https://api.example/v1');
  // "Save settings" and then its connection test each stop the local engine first.
  assert.equal((await page.callsOf('stop_local_model')).length, 2);
  assert.equal(await page.text('#loadModelButton'), 'Reconnect');

  await typeInto(page, '#backendApiKeyInput', 'sk-test-new');
  await page.page.click('#testBackendButton');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'test_backend').length === 3);
  assert.equal((await lastConfig(page)).apiKey, 'sk-test-new');
  await page.waitFor(() => document.getElementById('backendApiKeyInput').value === '********');
  const stored = await page.storage(SETTINGS_KEY);
  assert.equal(stored.includes('sk-test'), false);
  assert.equal(stored.includes(MASK), false);

  // The core refuses the mask for an endpoint the key does not belong to: its text is the result.
  await page.shell('setError', 'set_backend_config', REFUSED_MASK);
  await typeInto(page, '#backendBaseUrlInput', 'https://other.example/v1');
  await page.page.click('#saveBackendButton');
  await page.waitForText('#backendResult', REFUSED_MASK);
  assert.deepEqual(await lastConfig(page), { mode: 'external', baseUrl: 'https://other.example/v1', apiKey: MASK, model: 'local-model', llamaServerPath: '' });
  page.assertClean();
});

test('a local mode sends the internal base and no key whatever the external fields hold', async () => {
  const page = await dialogPage({ selectedModel: MODEL }, { set_backend_config: { mode: 'local', baseUrl: INTERNAL_LLAMA, apiKey: '', model: MODEL.name, llamaServerPath: 'D:\\llama\\llama-server.exe' } });
  await page.page.click('[data-mode="external"]');
  assert.equal(await result(page), 'Enter any OpenAI-compatible endpoint, including Hermes runtimes');
  await typeInto(page, '#backendBaseUrlInput', 'https://api.example/v1');
  await typeInto(page, '#backendApiKeyInput', 'sk-typed');
  await page.page.click('[data-mode="local"]');
  assert.equal(await result(page), 'Local GGUF uses llama-server.exe');
  assert.deepEqual(await visible(page), ['localBackendFields']);
  await typeInto(page, '#llamaServerPathInput', '  D:\\llama\\llama-server.exe ');
  await page.screenshot('dialog-local');
  await page.page.click('#saveBackendButton');
  await page.waitForText('#chatStatusText', 'Local runtime selected — load model to apply');
  assert.deepEqual(await lastConfig(page), { mode: 'local', baseUrl: INTERNAL_LLAMA, apiKey: '', model: MODEL.name, llamaServerPath: 'D:\\llama\\llama-server.exe' });
  assert.equal(await result(page), 'Settings saved');
  assert.deepEqual(await page.page.evaluate(() => [state.backendMode, state.llamaServerPath]), ['local', 'D:\\llama\\llama-server.exe']);
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).backendMode, 'local');
  assert.equal((await page.callsOf('test_backend')).length, 0);
  page.assertClean();
});

test('Fenn4: "Ready…" ends the start; another answer polls every 10 s until "Ready"', async () => {
  const fenn4 = { backend: { mode: 'fenn4', baseUrl: 'http://127.0.0.1:8132/v1', model: 'fenn4_120b' } };
  const ready = await dialogPage(fenn4, { ensure_fenn4_backend: 'Ready: adopted Fenn4 on 8132', fenn4_backend_status: 'Ready' });
  // Start-up adopts the engine, then sets the status line by its rule.
  await ready.waitForText('#chatStatusText', 'Fenn4 120B ready (64K)');
  assert.equal(await result(ready), 'Ready: adopted Fenn4 on 8132');
  await ready.advance(30000);
  assert.equal((await ready.callsOf('fenn4_backend_status')).length, 0);
  assert.equal(await ready.text('#engineStateText'), 'Fenn4 ready');
  ready.assertClean();

  const page = await dialogPage(fenn4, { ensure_fenn4_backend: 'Starting Dexarn engine (pid 4242)', fenn4_backend_status: 'Loading weights 40%' });
  await page.waitForText('#chatStatusText', 'Fenn4 120B starting or offline');
  assert.equal(await result(page), 'Starting Dexarn engine (pid 4242)');
  assert.deepEqual(await visible(page), ['fenn4BackendFields']);
  const polls = async () => (await page.callsOf('fenn4_backend_status')).length;
  await page.advance(9999);
  assert.equal(await polls(), 0);
  await page.advance(1);
  assert.equal(await polls(), 1);
  assert.equal(await result(page), 'Loading weights 40%');
  await page.shell('setAnswer', 'fenn4_backend_status', 'Ready: Fenn4 serving 64K');
  await page.advance(10000);
  assert.equal(await polls(), 2);
  await page.waitForText('#chatStatusText', 'Fenn4 ready');
  await page.advance(30000);
  assert.equal(await polls(), 2);
  page.assertClean();
});

test('Stop while a Fenn4 start is pending leaves the stop text; a failing poll ends the poll', async () => {
  const fenn4 = { backend: { mode: 'fenn4', baseUrl: 'http://127.0.0.1:8132/v1', model: 'fenn4_120b' } };
  const page = await dialogPage(fenn4, { ensure_fenn4_backend: 'Ready: started', stop_owned_fenn4_backend: 'Stopped Vellumo-owned Fenn4 (pid 4242)' },
    { hold: ['ensure_fenn4_backend'], started: false });
  await page.waitFor(() => window.__fakeShell.heldCount('ensure_fenn4_backend') === 1);
  assert.equal(await result(page), 'Checking / starting Fenn4 on P100...');
  await page.page.click('#stopFenn4Button');
  await page.waitForText('#backendResult', 'Stopped Vellumo-owned Fenn4 (pid 4242)');
  assert.equal(await page.text('#chatStatusText'), 'Fenn4 stopped');
  await page.shell('release', 'ensure_fenn4_backend');
  await page.waitForText('#chatStatusText', 'Fenn4 120B starting or offline');
  await page.advance(30000);
  assert.equal(await result(page), 'Stopped Vellumo-owned Fenn4 (pid 4242)');
  assert.equal((await page.callsOf('fenn4_backend_status')).length, 0);
  assert.equal(await page.page.evaluate(() => state.modelLoaded), false);
  page.assertClean();

  const failing = await dialogPage(fenn4, { ensure_fenn4_backend: 'Starting Dexarn engine' }, { errors: { fenn4_backend_status: 'Fenn4 status failed: engine exited' } });
  await failing.advance(10000);
  await failing.waitForText('#chatStatusText', 'Fenn4 could not start');
  assert.equal(await result(failing), 'Fenn4 status failed: engine exited');
  await failing.advance(30000);
  assert.equal((await failing.callsOf('fenn4_backend_status')).length, 1);
  failing.assertClean();
});

test('in the BrambleDex mode the mode buttons are hidden and the public address is shown', async () => {
  const page = await dialogPage({ publicApiBase: 'http://127.0.0.1:11435/v1', backend: { mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab' } }, { start_brambledex_runtime: 'started' });
  assert.equal(await page.page.$eval('.backend-modes', (el) => getComputedStyle(el).display), 'none');
  assert.equal(await page.page.$eval('[data-mode="local"]', (el) => el.disabled), true);
  assert.equal(await page.page.$eval('#publicApiText', (el) => el.offsetParent !== null && el.textContent), PUBLIC_API);
  assert.deepEqual(await visible(page), []);
  page.assertClean();
});

test('"Browse" takes a chosen llama-server path; a cancelled dialog changes nothing', async () => {
  const page = await dialogPage({}, { choose_llama_server: 'D:\\llama\\llama-server.exe' });
  await page.page.click('#browseLlamaServerButton');
  await page.waitForText('#backendResult', 'llama-server.exe selected');
  assert.equal(await page.page.$eval('#llamaServerPathInput', (el) => el.value), 'D:\\llama\\llama-server.exe');
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).llamaServerPath, 'D:\\llama\\llama-server.exe');
  await page.shell('setAnswer', 'choose_llama_server', null);
  await page.page.click('[data-mode="tandrel2"]');
  await page.page.click('#browseLlamaServerButton');
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'choose_llama_server').length === 2);
  assert.equal(await result(page), 'Tandrel² wraps the local GGUF runtime with the Vellumo harness profile');
  assert.equal(await page.page.$eval('#llamaServerPathInput', (el) => el.value), 'D:\\llama\\llama-server.exe');
  page.assertClean();
});

test('a failed connection test: the core\'s text, "Backend offline", not loaded', async () => {
  const info = { backend: { mode: 'external', baseUrl: 'http://127.0.0.1:9/v1', model: 'm' } };
  const page = await dialogPage(info, { set_backend_config: storedAnswer({ mode: 'external', baseUrl: 'http://127.0.0.1:9/v1', apiKey: '', model: 'm', llamaServerPath: '' }) }, { errors: { test_backend: 'Backend connection failed: Could not connect to server' } });
  await page.page.click('#testBackendButton');
  await page.waitForText('#chatStatusText', 'Backend offline');
  assert.equal(await result(page), 'Backend connection failed: Could not connect to server');
  assert.equal(await page.page.$eval('#testBackendButton', (el) => el.disabled), false);
  assert.equal(await page.text('#loadModelButton'), 'Connect');
  page.assertClean();
});
