'use strict';
// The Model library in the real window with the test engine as llama-server: the page's own
// auto-start of the model its record holds (the core's restore switched off) through the core's progress
// frames to the loaded card and the running plan, the unload, and a load by the card's button.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {RunningWindow, LOCAL_ROUTE, tinyModel} = require('./support/window');

let app;
let modelFolder;
let model;

before(async () => {
  modelFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-models-'));
  model = tinyModel(modelFolder);
  app = await RunningWindow.start({
    appData: {
      'backend-route.json': LOCAL_ROUTE,
      'selected-model.txt': model,
      'autoload-saved-model.txt': '0',
    },
  });
  // The core publishes no selection at start: the page's auto-start takes the one its settings
  // record holds, written here as a chooser would have left it, for the page's next start.
  await app.page.evaluate((modelPath) => {
    const record = JSON.parse(localStorage.getItem('vellumo.settings.v2'));
    // One slot: the core refuses more on a machine with less than 48 GiB of RAM.
    Object.assign(record, {
      selectedModelPath: modelPath, selectedModelName: 'tiny model.gguf', selectedModelSize: 4096, parallelSlots: 1,
    });
    localStorage.setItem('vellumo.settings.v2', JSON.stringify(record));
  }, model);
  // The texts the status and the load display show, from the document's start.
  await app.page.evaluateOnNewDocument(() => {
    window.seen_ = { status: [], progress: [] };
    document.addEventListener('DOMContentLoaded', () => {
      for (const [id, list] of [['chatStatusText', 'status'], ['loadProgressText', 'progress']]) {
        const element = document.getElementById(id);
        new MutationObserver(() => window.seen_[list].push(element.textContent))
          .observe(element, { childList: true, characterData: true, subtree: true });
      }
    });
  });
  await app.page.reload({ waitUntil: 'load' });
});

after(async () => {
  if (app) {
    await app.screenshot('window_models').catch(() => {});
    await app.close();
  }
  fs.rmSync(modelFolder, { recursive: true, force: true });
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const status = () => text('#chatStatusText');
const waitStatus = (wanted) =>
    app.page
        .waitForFunction(
            (expected) => document.getElementById('chatStatusText').textContent === expected,
            {polling: 100, timeout: 60_000}, wanted)
        .catch(async (error) => {
          throw new Error(`${error.message}: the status reads "${await status()}"`);
        });

// The plan cells as shown, and as the page makes them from the plan the core runs with.
function planCells() {
  return app.page.evaluate(async () => {
    const info = await vellumoShell.invoke('get_runtime_info', {});
    const shown = {};
    for (const cell of document.querySelectorAll('[data-plan-cell]')) shown[cell.dataset.planCell] = cell.textContent;
    return {
      shown,
      running: info.runtimePlan ? cellsFromPlan(info.runtimePlan, state.hardware) : null,
      reason: document.getElementById('planReason').textContent,
    };
  });
}

async function assertClean() {
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
}

test('the page auto-starts the saved model to the loaded card with the running plan', async () => {
  await app.page.waitForFunction(() => window.seen_.status.includes('Model loaded · Auto'),
    { polling: 100, timeout: 60_000 }).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await app.page.evaluate(() => window.seen_))}`);
  });
  const seen = await app.page.evaluate(() => window.seen_);
  assert.ok(seen.status.indexOf('Loading model…') < seen.status.indexOf('Model loaded · Auto'), JSON.stringify(seen));
  // The core's frames of the load reached the load display.
  assert.ok(seen.progress.some((shown) => /^Starting model — /.test(shown)), JSON.stringify(seen.progress));
  await app.page.click('.nav-item[data-page="modelsSection"]');
  assert.equal(await text('#turboFitBadge'), 'AUTO');
  assert.equal(await app.page.$eval('#unloadModelButton', (el) => el.disabled), false);
  await app.screenshot('window_models_loaded');

  await app.page.click('.nav-item[data-page="runtimeSection"]');
  const cells = await planCells();
  assert.notEqual(cells.running, null);
  assert.deepEqual(cells.shown, cells.running);
  // The stand-in nvidia-smi reports no GPU: the KV cache can only be in RAM.
  assert.match(cells.shown.kvCache, / · CPU RAM$/);
  assert.match(cells.reason, /^Effective acceleration: /);
  await app.screenshot('window_runtime_plan');
  await assertClean();
});

test('Unload leaves the API in the background, and Load model loads the saved model again', async () => {
  await app.page.click('.nav-item[data-page="modelsSection"]');
  await app.page.click('#unloadModelButton');
  await waitStatus('Model unloaded; API remains available in the background');
  const info = await app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));
  assert.equal(info.modelReady, false);
  await app.screenshot('window_models_unloaded');

  // The load display follows the core's frames of the new load to its end.
  await app.page.evaluate(async () => {
    window.frames_ = [];
    await vellumoShell.listen('runtime-progress', (frame) => window.frames_.push(frame));
  });
  await app.page.evaluate(() => { window.seen_.status = []; });
  await app.page.click('#loadModelButton');
  await app.page.waitForFunction(() => window.seen_.status.includes('Model loaded · Auto'),
    { polling: 100, timeout: 60_000 });
  const frames = await app.page.evaluate(() => window.frames_);
  assert.ok(frames.length > 0, 'no progress frame');
  assert.equal(await text('#loadProgressPercent'), '100%');
  await app.screenshot('window_models_reloaded');
  const again = await app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));
  assert.equal(again.modelReady, true);
  assert.ok(JSON.stringify(again.runningModel).includes(JSON.stringify(model).slice(1, -1)),
    JSON.stringify(again.runningModel));
  await assertClean();
});
