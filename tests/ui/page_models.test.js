'use strict';
// Page runs of the Model library: the card's states, choosing the main GGUF, the local load with
// its context cap, joining the start-up service's load, unloading, fast models and the language.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { runtimeInfo, coreShell, settingsStorage, SETTINGS_KEY, INTERNAL_LLAMA } = require('./support/fake_runtime');

const harness = fileHarness();
const GiB = 1024 ** 3;
const MODEL = { path: 'C:\\Models\\Qwen3-8B-Q4_K_M.gguf', name: 'Qwen3-8B-Q4_K_M.gguf', sizeBytes: 5027783488 };
const PLAN = {
  performanceMode: 'auto', gpuOffload: '36/36 layers', ramStrategy: 'mmap', kvCache: 'q8_0', kvOffload: true, threads: 8,
  threadsBatch: 16, batchSize: 2048, ubatchSize: 512, parallelSlots: 3, fitTargetMib: 1024, promptCacheRamMib: 2048,
  promptCacheReuseTokens: 256, speculativeMode: 'normal', rationale: 'Whole model fits in VRAM.',
};
const HARDWARE = { ramTotalBytes: 32 * GiB, ramAvailableBytes: 20 * GiB, vramTotalBytes: 12 * GiB, vramUsedBytes: 5 * GiB, gpuName: 'NVIDIA GeForce RTX 4070', logicalCpus: 16 };
const IN_PROGRESS = 'Another model load is in progress. Wait for it to finish or unload the current model first.';
// The answers every run here needs besides the runtime info.
const CORE = { set_backend_config: {}, get_hardware_info: HARDWARE, preview_runtime_plan: PLAN, get_language_policy: { reasoning: 'auto', response: 'auto' } };

async function modelsPage(info, spec = {}, storage = settingsStorage()) {
  const page = await harness.open({
    storage,
    shell: coreShell(info, { answers: Object.assign({}, CORE, spec.answers), errors: spec.errors, hold: spec.hold }),
  });
  await page.started();
  await page.page.click('[data-page="modelsSection"]');
  return page;
}

function card(page) {
  return page.page.evaluate(() => {
    const b = (id) => {
      const el = document.getElementById(id);
      return [el.textContent, el.disabled, el.hidden];
    };
    return {
      name: document.getElementById('modelName').textContent,
      badges: ['modelFormatBadge', 'modelRouteBadge', 'modelSizeBadge'].map((id) => document.getElementById(id).textContent),
      note: document.getElementById('modelSelectionNote').hidden ? null : document.getElementById('modelSelectionNote').textContent,
      change: b('changeModelButton'),
      unload: b('unloadModelButton'),
      load: b('loadModelButton'),
      engine: document.getElementById('engineStateText').textContent,
      restart: document.getElementById('restartEngineButton').disabled,
      stop: document.getElementById('stopEngineButton').disabled,
    };
  });
}

const status = (page) => page.text('#chatStatusText');

// Every text the status line shows from now on: a flow's closing runtime refresh sets the line by
// the status rule right after the flow's own text.
async function watchStatus(page) {
  await page.page.evaluate(() => {
    window.__statusTexts = [];
    const line = document.getElementById('chatStatusText');
    new MutationObserver(() => window.__statusTexts.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
  return {
    texts: () => page.page.evaluate(() => window.__statusTexts),
    shown: (text) => page.waitFor((t) => window.__statusTexts.includes(t), text),
  };
}
const lastBubble = async (page) => (await page.page.$$eval('.message.assistant .bubble', (els) => els.map((e) => e.textContent))).at(-1);

test('nothing loaded in a local mode: "Unload / clean up" is enabled and reaches the core', async () => {
  const page = await modelsPage({}, { answers: { stop_local_model: null } });
  assert.deepEqual(await card(page), {
    name: 'No model selected',
    badges: ['GGUF', 'Local / OpenAI-compatible', '—'],
    note: 'Choose a local GGUF to get started.',
    change: ['Change model…', false, false],
    unload: ['Unload / clean up', false, false],
    load: ['Load model', false, false],
    engine: 'Stopped',
    restart: true,
    stop: false,
  });
  await page.screenshot('models-nothing-loaded');
  await page.page.click('#unloadModelButton');
  await page.waitForText('#chatStatusText', 'Model unloaded; API remains available in the background');
  assert.equal((await page.callsOf('stop_local_model')).length, 1);
  assert.equal((await card(page)).unload[1], false);
  page.assertClean();
});

test('a loaded model disables "Change model…"; "external" connects; the core\'s Moktal file shows its format', async () => {
  const loaded = await modelsPage({ modelReady: true, selectedModel: MODEL, runningModel: MODEL });
  const v = await card(loaded);
  assert.deepEqual([v.name, v.badges[2], v.note], [MODEL.name, '4.68 GB', 'Unload the current model to choose another GGUF.']);
  assert.deepEqual([v.change[1], v.load[0], v.unload[0], v.engine, v.restart], [true, 'Reuse loaded model', 'Unload', 'Running in background', false]);
  loaded.assertClean();

  const external = await modelsPage({ backend: { mode: 'external', baseUrl: 'http://10.0.0.5/v1', model: 'Hermes-3' } }, { errors: { test_backend: 'Backend connection failed: refused' } });
  const e = await card(external);
  assert.deepEqual([e.name, e.badges[2], e.note, e.change[2], e.load[0], e.unload[1], e.engine, e.restart, e.stop],
    ['Hermes-3', 'Remote', null, true, 'Connect', true, 'External offline', true, true]);
  external.assertClean();

  const moktal = await modelsPage({ selectedModel: { path: 'D:\\candidates\\inkling.MOKTAL', name: 'inkling.MOKTAL', sizeBytes: 0 } });
  assert.deepEqual((await card(moktal)).badges, ['Moktal', 'Local / OpenAI-compatible', 'GGUF']);
  moktal.assertClean();
});

test('choosing a GGUF adopts the core\'s route, resets the draft and previews the plan', async () => {
  const storage = settingsStorage({ autoStartModel: false, speculativeMode: 'draft', speculativeDecoding: true, draftModelPath: 'C:\\d.gguf' });
  const page = await modelsPage({}, { answers: { choose_model: MODEL } }, storage);
  const line = await watchStatus(page);
  await page.page.click('#changeModelButton');
  await line.shown('Model selected · llama.cpp · press Load model');
  await page.waitFor(() => !state.modelSelectionBusy);
  const [choose] = await page.callsOf('choose_model');
  assert.equal(JSON.stringify(choose.args), '{"allowCompatibilitySwitch":false}');
  const commands = (await page.calls()).map((c) => c.command);
  const at = commands.lastIndexOf('choose_model');
  assert.equal(commands[at - 1], 'get_runtime_info');
  assert.equal(commands[at + 1], 'get_runtime_info');
  const picked = await page.page.evaluate(() => [state.selectedModelPath, state.modelId, state.speculativeMode, state.draftModelPath, state.runtimeSettingsDirty]);
  assert.deepEqual(picked, [MODEL.path, MODEL.name, 'normal', '', true]);
  const [preview] = (await page.callsOf('preview_runtime_plan')).slice(-1);
  assert.equal(preview.args.modelPath, MODEL.path);
  assert.equal(preview.args.speculativeMode, 'normal');
  const v = await card(page);
  assert.deepEqual([v.name, v.badges[2], v.note, v.restart], [MODEL.name, '4.68 GB', 'Selected GGUF · press Load model to start.', false]);
  assert.equal(await page.page.$eval('#backendModelInput', (el) => el.value), MODEL.name);
  const record = JSON.parse(await page.storage(SETTINGS_KEY));
  assert.deepEqual([record.selectedModelPath, record.speculativeMode, record.draftModelPath], [MODEL.path, 'normal', '']);
  page.assertClean();
});

test('a cancelled dialog changes nothing and shows no error; a runtime the core reports busy stops the flow', async () => {
  const page = await modelsPage({}, { answers: { choose_model: null } });
  const before = await status(page);
  const line = await watchStatus(page);
  await page.page.click('#changeModelButton');
  await page.waitFor(() => !state.modelSelectionBusy && window.__fakeShell.calls.filter((c) => c.command === 'get_runtime_info').length === 3);
  assert.equal(await status(page), before);
  assert.equal((await line.texts()).some((t) => /Cannot|failed/.test(t)), false);
  assert.equal(await page.page.evaluate(() => state.selectedModelPath), null);
  assert.equal((await card(page)).note, 'Choose a local GGUF to get started.');
  page.assertClean();

  // The page believes nothing is loaded; the core has a model running by the time the user chooses.
  const reached = await modelsPage({}, { answers: { choose_model: MODEL } });
  await reached.shell('setAnswer', 'get_runtime_info', runtimeInfo({ modelReady: true, runningModel: MODEL }));
  const reachedLine = await watchStatus(reached);
  await reached.page.click('#changeModelButton');
  await reachedLine.shown('Cannot choose model: Unload the current model before choosing another GGUF.');
  assert.equal((await reached.callsOf('choose_model')).length, 0);
  reached.assertClean();
});

test('a runtime refresh that straddles a selection is dropped', async () => {
  const page = await modelsPage({ lastEventMs: 1 }, { answers: { choose_model: MODEL } });
  const stale = runtimeInfo({ lastEventMs: 2, runningModel: { path: 'C:\\stale.gguf', name: 'stale.gguf', sizeBytes: 1 } });
  await page.shell('setAnswer', 'get_runtime_info', stale);
  await page.shell('hold', 'get_runtime_info');
  await page.shell('hold', 'choose_model');
  await page.advance(3000); // the first refresh starts and is held
  await page.page.click('#changeModelButton'); // the selection starts while it waits
  await page.waitFor(() => window.__fakeShell.heldCount('get_runtime_info') === 2);
  await page.shell('release', 'get_runtime_info');
  await page.waitFor(() => window.__fakeShell.heldCount('choose_model') === 1);
  const during = await page.page.evaluate(() => [state.runtimeInfo.lastEventMs, state.selectedModelPath, document.getElementById('modelName').textContent]);
  assert.deepEqual(during, [1, null, 'No model selected']);
  assert.equal((await card(page)).note, 'Choosing GGUF…');
  await page.shell('release', 'choose_model');
  await page.waitFor(() => !state.modelSelectionBusy);
  assert.equal(await page.page.evaluate(() => state.selectedModelPath), MODEL.path);
  page.assertClean();
});

test('a load sends the ten values; 64K requested and 32K effective keeps 64K and warns', async () => {
  const after = runtimeInfo({ modelReady: true, runningModel: MODEL, selectedModel: MODEL, contextWindow: 32768, runtimePlan: PLAN });
  const page = await modelsPage({ selectedModel: MODEL }, { answers: { start_local_model: 'Model ready: Qwen3-8B-Q4_K_M.gguf' }, hold: ['start_local_model'] });
  await page.page.click('#loadModelButton');
  await page.waitFor(() => window.__fakeShell.heldCount('start_local_model') === 1);
  assert.equal(await page.text('#loadProgressText'), 'Using saved runtime and model files; checking whether the model is already loaded…');
  assert.equal(await page.text('#turboFitBadge'), 'LOADING');
  assert.deepEqual([...(await card(page)).load.slice(0, 2)], ['Load model', true]);
  await page.emit('runtime-progress', { stage: 'Loading model', percent: 42, detail: 'offloading 36 layers to GPU', updatedAt: Date.UTC(2025, 0, 15, 9, 30, 0) });
  await page.screenshot('models-loading');
  const [start] = await page.callsOf('start_local_model');
  assert.equal(JSON.stringify(start.args), JSON.stringify({
    modelPath: MODEL.path, context: 65536, parallelSlots: 3, flashAttention: true, speculativeDecoding: false, speculativeMode: 'normal',
    draftModelPath: '', draftTokens: 3, performanceMode: 'auto', forceReload: false,
  }));
  const [save] = await page.callsOf('set_backend_config');
  assert.equal(save.args.config.mode, 'tandrel2');
  await page.shell('setAnswer', 'get_runtime_info', after);
  await page.shell('release', 'start_local_model');
  await page.waitForText('#chatStatusText', 'Model ready · 32K effective (64K requested)');
  assert.equal(await page.text('#loadProgressText'), 'Model ready: Qwen3-8B-Q4_K_M.gguf');
  assert.equal(await page.text('#loadProgressPercent'), '100%');
  assert.equal(await page.text('#contextHint'), '32K effective context');
  assert.equal(await page.text('#contextWarning'), 'Context limited by this model: requested 65,536 tokens, but llama-server supports 32,768 for this GGUF. ' +
    'The model is loaded and usable. Choose a GGUF trained for 65,536+ tokens to use the full requested context.');
  assert.equal(await page.page.$eval('#contextSelect', (el) => el.value), '65536');
  assert.deepEqual(await page.page.evaluate(() => [state.context, state.backendMode, state.modelLoaded]), [65536, 'tandrel2', true]);
  assert.equal(await page.text('#latestInferenceBadge'), 'READY');
  assert.equal(await page.text('#turboFitBadge'), 'AUTO');
  const v = await card(page);
  assert.deepEqual([v.load[0], v.load[1], v.unload[0], v.engine], ['Reuse loaded model', false, 'Unload', 'Running in background']);
  assert.equal(v.note, 'Unload the current model to choose another GGUF.');
  assert.equal(await page.text('#sidebarStatusTitle'), 'Runtime status');
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).context, 65536);
  // The hardware refresh after the load keeps the running engine's plan: no preview follows the load.
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'get_hardware_info').length === 2);
  const commands = (await page.calls()).map((c) => c.command);
  assert.equal(commands.slice(commands.indexOf('start_local_model')).includes('preview_runtime_plan'), false);
  assert.equal(await page.page.evaluate(() => state.runtimePlan.rationale), PLAN.rationale);
  await page.screenshot('models-loaded');
  await page.advance(900);
  assert.equal(await page.page.$eval('#loadProgress', (el) => getComputedStyle(el).display), 'none');
  page.assertClean();
});

test('a failed load shows "ERROR", "Model load failed" and the chat message', async () => {
  const page = await modelsPage({ selectedModel: MODEL }, { errors: { start_local_model: 'llama-server exited with code 1' } });
  await page.page.click('#loadModelButton');
  await page.waitForText('#chatStatusText', 'Model load failed');
  assert.equal(await lastBubble(page), 'Model load failed: llama-server exited with code 1');
  assert.equal(await page.text('#turboFitBadge'), 'ERROR');
  assert.equal(await page.text('#loadProgressText'), 'llama-server exited with code 1');
  assert.equal(await page.text('#loadProgressPercent'), 'Error');
  assert.equal(await page.page.$eval('#loadProgressBar', (el) => el.classList.contains('is-failed')), true);
  assert.deepEqual((await card(page)).load.slice(0, 2), ['Load model', false]);
  assert.equal(await page.page.evaluate(() => state.loadProgress), null);
  page.assertClean();
});

test('without a selection the load asks for a GGUF first', async () => {
  const page = await modelsPage({});
  await page.page.evaluate(() => loadLocalModel({ autoStart: false, forceReload: false }));
  assert.equal(await status(page), 'Choose a GGUF model first');
  assert.equal(await lastBubble(page), 'Choose a .gguf model first.');
  assert.equal((await page.callsOf('start_local_model')).length, 0);
  page.assertClean();
});

// The start-up service holds the loader: the page's load joins it and never starts a second engine.
async function joiningPage(storage) {
  const page = await modelsPage({ selectedModel: MODEL, modelLoadActive: true }, { errors: { start_local_model: IN_PROGRESS } }, storage);
  await page.waitForText('#loadProgressText', 'The startup service is already loading this model; waiting for it to finish…');
  return page;
}

test('joining the start-up load: the same file, another file, a stop and the 31-minute limit', async () => {
  // With auto-start on, the page's own start-up load meets the service's.
  const same = await joiningPage({});
  assert.equal(await same.text('#loadProgressText'), 'The startup service is already loading this model; waiting for it to finish…');
  await same.advance(4500);
  await same.shell('setAnswer', 'get_runtime_info', runtimeInfo({ modelReady: true, selectedModel: MODEL, runningModel: { path: MODEL.path.toLowerCase(), name: MODEL.name, sizeBytes: MODEL.sizeBytes } }));
  await same.advance(1500);
  await same.waitForText('#loadProgressText', 'Model loaded by the startup service.');
  assert.equal(await status(same), 'Model loaded · Auto');
  assert.equal((await same.callsOf('start_local_model')).length, 1);
  same.assertClean();

  const cases = [
    [runtimeInfo({ modelReady: true, runningModel: { path: 'C:\\Models\\Other.gguf', name: 'Other.gguf', sizeBytes: 1 } }),
      'Another model finished loading (C:\\Models\\Other.gguf), not the selected GGUF. Choose Load model to switch explicitly.'],
    [runtimeInfo({ modelLoadActive: false }), 'The automatic model load stopped before becoming ready. See Activity Logs for the engine failure.'],
  ];
  for (const [info, error] of cases) {
    const page = await joiningPage({});
    await page.shell('setAnswer', 'get_runtime_info', info);
    await page.advance(1500);
    await page.waitForText('#chatStatusText', 'Model load failed');
    assert.equal(await lastBubble(page), 'Model load failed: ' + error);
    assert.equal((await page.callsOf('start_local_model')).length, 1);
    page.assertClean();
  }

  const slow = await joiningPage({});
  await slow.advance(1858500);
  assert.equal(await slow.text('#loadProgressText'), 'The startup service is already loading this model; waiting for it to finish…');
  assert.equal((await lastBubble(slow)).startsWith('Model load failed'), false);
  assert.equal(await slow.page.$eval('#loadModelButton', (el) => el.disabled), true);
  await slow.advance(1500);
  await slow.waitForText('#chatStatusText', 'Model load failed');
  assert.equal(await lastBubble(slow), 'Model load failed: Timed out waiting for the automatic model load; check the engine log before retrying.');
  assert.equal((await slow.callsOf('start_local_model')).length, 1);
  slow.assertClean();
});

test('a restart never joins the start-up service\'s load: it fails with the core\'s text', async () => {
  const page = await modelsPage({ selectedModel: MODEL }, { errors: { start_local_model: IN_PROGRESS } });
  await page.page.click('[data-page="runtimeSection"]');
  await page.page.click('#restartEngineButton');
  await page.waitForText('#chatStatusText', 'Model load failed');
  assert.equal(await lastBubble(page), 'Model load failed: ' + IN_PROGRESS);
  const [start] = await page.callsOf('start_local_model');
  assert.equal(start.args.forceReload, true);
  assert.equal(await page.page.evaluate(() => document.getElementById('loadProgressText').textContent), IN_PROGRESS);
  page.assertClean();
});

test('after a failed auto-start the next refresh asks for Load model instead of announcing the auto-start again', async () => {
  // Auto-start on (the record's default): the start-up load fails.
  const page = await modelsPage({ selectedModel: MODEL }, { errors: { start_local_model: 'llama-server exited with code 1' } }, settingsStorage({}));
  await page.waitForText('#chatStatusText', 'Model load failed');
  await page.advance(3000);
  await page.waitForText('#chatStatusText', 'Model selected — click Load model · ไม่มีเหตุการณ์');
  await page.advance(10000);
  assert.equal(await status(page), 'Model selected — click Load model · ไม่มีเหตุการณ์');
  page.assertClean();
});

test('an engine loaded by a command gives the composer its context; unloaded elsewhere, the preference', async () => {
  const page = await modelsPage({ selectedModel: MODEL });
  assert.equal(await page.text('#contextHint'), '64K context');
  await page.shell('setAnswer', 'get_runtime_info', runtimeInfo({ modelReady: true, selectedModel: MODEL, runningModel: MODEL, contextWindow: 8192, runtimePlan: PLAN }));
  await page.advance(3000);
  await page.waitForText('#contextHint', '8K effective context');
  assert.equal(await page.page.$eval('#contextSelect', (el) => el.value), '65536');

  await page.shell('setAnswer', 'get_runtime_info', runtimeInfo({ selectedModel: MODEL }));
  await page.advance(10000);
  await page.waitForText('#contextHint', '64K context');
  page.assertClean();
});

test('unloading: the texts, the reset cards, and a failure in the chat', async () => {
  const page = await modelsPage({ modelReady: true, selectedModel: MODEL, runningModel: MODEL, contextWindow: 32768 }, { answers: { stop_local_model: null } });
  await page.page.click('#unloadModelButton');
  await page.waitForText('#chatStatusText', 'Model unloaded; API remains available in the background');
  assert.equal(await page.text('#contextHint'), '32K context');
  assert.equal(await page.text('#latestInferenceBadge'), 'WAITING');
  assert.equal((await card(page)).unload[0], 'Unload / clean up');
  page.assertClean();

  const failing = await modelsPage({ modelReady: true, selectedModel: MODEL }, { errors: { stop_local_model: 'Cannot stop llama-server PID 4242: access denied' } });
  await failing.page.click('[data-page="runtimeSection"]');
  await failing.page.click('#stopEngineButton');
  await failing.waitForText('#chatStatusText', 'Could not unload model');
  assert.equal(await lastBubble(failing), 'Unload failed: Cannot stop llama-server PID 4242: access denied');
  assert.deepEqual([(await card(failing)).unload[1], (await card(failing)).stop], [false, false]);
  failing.assertClean();
});

test('a fast model switches to "local" without touching the running engine', async () => {
  const tiny = { path: 'C:\\Models\\tiny\\Qwen3-0.6B-Q8_0.gguf', name: 'Qwen3-0.6B-Q8_0.gguf', sizeBytes: 639447744 };
  const page = await modelsPage({ modelReady: true, selectedModel: MODEL, runningModel: MODEL }, { answers: { discover_fast_models: [tiny], select_fast_model: tiny } });
  await page.page.click('#findFastModelsButton');
  await page.waitFor(() => document.querySelector('[data-action="select-fast-model"]'));
  assert.deepEqual(await page.page.$$eval('.fast-model-row', (rows) => rows.map((r) => r.innerText.split('\n'))),
    [['Qwen3-0.6B-Q8_0.gguf', `0.60 GB · ${tiny.path}`, 'Select']]);
  await page.page.click('[data-action="select-fast-model"]');
  await page.waitForText('#chatStatusText', 'Fast GGUF selected — Load model when Hermes is idle');
  const [select] = await page.callsOf('select_fast_model');
  assert.deepEqual(select.args, { modelPath: tiny.path });
  assert.equal(await page.text('#fastModelResults'), 'Selected Qwen3-0.6B-Q8_0.gguf. The running model has NOT been stopped. When Hermes has no ' +
    "active request, press Load model to activate this GGUF. Then update Hermes's Model ID to match.");
  assert.deepEqual(await page.page.evaluate(() => [state.backendMode, state.modelId, state.modelLoaded, state.backendBaseUrl]),
    ['local', tiny.name, false, INTERNAL_LLAMA]);
  assert.equal((await page.callsOf('stop_local_model')).length, 0);
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).backendMode, 'local');
  page.assertClean();

  const empty = await modelsPage({}, { answers: { discover_fast_models: [] } });
  await empty.page.click('#findFastModelsButton');
  await empty.waitForText('#fastModelResults', 'No suitable GGUF under 6 GiB found in local model folders. You can still use Choose GGUF.');
  empty.assertClean();
});

test('the language panel: a readable policy, "fr" from the core, and a failed apply', async () => {
  const brambledex = { backend: { mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab' } };
  const spec = (policy) => ({ answers: { get_language_policy: policy, start_brambledex_runtime: 'started' }, errors: { set_language_policy: 'Language settings lock failed' } });
  const page = await modelsPage(brambledex, spec({ reasoning: 'en', response: 'th' }));
  await page.waitForText('#languageStatus', 'Applied · next request');
  assert.equal(await page.page.$eval('#languagePanel', (el) => el.hidden), false);
  assert.deepEqual(await page.page.evaluate(() => [reasoningLanguage.value, responseLanguage.value, applyLanguageButton.disabled]), ['en', 'th', false]);
  await page.page.click('#applyLanguageButton');
  await page.waitForText('#languageStatus', 'Not saved · retry');
  const [apply] = await page.callsOf('set_language_policy');
  assert.deepEqual(apply.args, { policy: { reasoning: 'en', response: 'th' } });
  assert.equal(await page.page.$eval('#applyLanguageButton', (el) => el.disabled), false);
  page.assertClean();

  const french = await modelsPage(brambledex, spec({ reasoning: 'fr', response: 'auto' }));
  await french.waitForText('#languageStatus', 'Language settings unavailable');
  assert.deepEqual(await french.page.evaluate(() => [reasoningLanguage.disabled, responseLanguage.disabled, applyLanguageButton.disabled]), [true, true, true]);
  french.assertClean();

  const local = await modelsPage({});
  assert.equal(await local.page.$eval('#languagePanel', (el) => el.hidden), true);
  local.assertClean();
});
