'use strict';
// The start-up restore in the real window with a slow test engine as llama-server: the core
// brings back the model of `last-model.json` on its own, and a page reloaded while that load runs
// (`modelLoadActive`) joins it instead of starting a second engine.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, tinyModel } = require('./support/window');

// Long enough for the window to start (the restore begins 6 s after the application) and for
// the page to be reloaded into the running load.
const SCENARIO = { loading_ms: 40000 };
const LIVENESS_MS = 120_000;

let app;
let folder;
let model;

// The launch request a load that became ready leaves for the next start.
function lastModel(modelPath) {
  return JSON.stringify({
    model_path: modelPath, context: 8192, parallel_slots: 1, vision_projector_path: null,
    flash_attention: false, speculative_decoding: false, speculative_mode: 'none', draft_model_path: '',
    draft_tokens: 0, performance_mode: 'auto', gpu_profile: '',
  }, null, 2);
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-restore-'));
  model = tinyModel(folder);
  const scenario = path.join(folder, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify(SCENARIO));
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE, 'last-model.json': lastModel(model) },
    env: { FAKE_LLAMA_SERVER_SCENARIO: scenario },
  });
});

after(async () => {
  if (app) {
    await app.screenshot('window_restore').catch(() => {});
    await app.close();
  }
  fs.rmSync(folder, { recursive: true, force: true });
});

const runtimeInfo = () => app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));

async function until(what, check) {
  const end = Date.now() + LIVENESS_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not happen in time\nApplication output:\n${app.output()}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

test('a page reloaded while the start-up restore loads joins that load: one engine', async () => {
  // The first page has no selection of its own, so it starts nothing.
  await until('the start-up restore', async () => {
    const info = await runtimeInfo();
    assert.equal(info.modelReady, false, 'the restore ended before the page could meet it');
    return info.modelLoadActive === true;
  });

  // The page's record now names the restored model with auto-start on, as a user's earlier
  // session would have left it; the reloaded page's auto-start meets the core's load.
  await app.page.evaluate((modelPath) => {
    const record = JSON.parse(localStorage.getItem('vellumo.settings.v2')) || { settingsVersion: 3 };
    Object.assign(record, {
      selectedModelPath: modelPath, selectedModelName: 'tiny model.gguf', selectedModelSize: 4096,
      parallelSlots: 1, autoStartModel: true,
    });
    localStorage.setItem('vellumo.settings.v2', JSON.stringify(record));
  }, model);
  await app.page.evaluateOnNewDocument(() => {
    window.seen_ = [];
    document.addEventListener('DOMContentLoaded', () => {
      const element = document.getElementById('loadProgressText');
      new MutationObserver(() => window.seen_.push(element.textContent))
        .observe(element, { childList: true, characterData: true, subtree: true });
    });
  });
  await app.page.reload({ waitUntil: 'load' });
  assert.equal((await runtimeInfo()).modelLoadActive, true, 'the restore ended before the page met it');

  await app.page.waitForFunction(() => window.seen_.includes('Model loaded by the startup service.'),
    { polling: 100, timeout: LIVENESS_MS }).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await app.page.evaluate(() => window.seen_))}`);
  });
  const seen = await app.page.evaluate(() => window.seen_);
  assert.ok(seen.includes('The startup service is already loading this model; waiting for it to finish…'), JSON.stringify(seen));
  const running = await app.page.evaluate(async () => {
    const info = await vellumoShell.invoke('get_runtime_info', {});
    return { ready: info.modelReady, path: (modelIdentity(info.runningModel) || {}).path };
  });
  assert.deepEqual(running, { ready: true, path: model });

  const logs = await app.page.evaluate(() => vellumoShell.invoke('get_inference_logs', {}));
  assert.equal(logs.filter((entry) => entry.stage === 'engine_start').length, 1, JSON.stringify(logs));
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});
