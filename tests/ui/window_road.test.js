'use strict';
// A user's whole road in the real window on an X display with a tray host: the Model library
// lists a 256 MiB GGUF of VELLUMO_MODELS_DIR among the fast models; chosen and loaded, the load
// display follows the core's progress to "Model ready"; a chat message streams the test engine's
// answer; Unload stops the engine; the window moved with xdotool, "Quit Vellumo" from the tray
// ends the application with exit code 0; started again, the window stands where it was moved.
// Each step leaves a screenshot road-<step>-….png in tests/ui/artifacts/.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { LOCAL_ROUTE, tinyModel, processRuns, actAndWaitStatusShown } = require('./support/window');
const { XDisplay } = require('./support/x_display');
const { Tray, TRAY_ITEM, startOnDisplay } = require('./support/tray');
const { until } = require('./support/until');

// The smallest size the fast-model list takes.
const FAST_MODEL_BYTES = 256 * 1024 * 1024;
const PIECES = ['Hello ', 'from ', 'the ', 'road'];
const ANSWER = PIECES.join('');
// The engine loads for a while, so that the core reports progress before "Model ready"; its
// pieces come far enough apart that the page renders one before the next, however slow its
// frames are on a busy machine.
const SCENARIO = { loading_ms: 2000, answers: [{ pieces: PIECES, chunk_delay_ms: 500 }] };
const MOVED_TO = { x: 300, y: 200 };
const WAIT = { polling: 100, timeout: 60_000 };

let display;
let tray;
let app;
let modelsFolder;
let model;
let enginePid;

before(async () => {
  modelsFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-road-models-'));
  model = tinyModel(path.join(modelsFolder, 'family'), 'road model.gguf', FAST_MODEL_BYTES);
  display = await XDisplay.start();
  tray = new Tray(display);
  app = await startOnDisplay(display, {
    appData: { 'backend-route.json': LOCAL_ROUTE },
    env: { VELLUMO_MODELS_DIR: modelsFolder },
    engineScenario: SCENARIO,
  });
});

after(async () => {
  if (app) await app.close();
  if (display) await display.close();
  fs.rmSync(modelsFolder, { recursive: true, force: true });
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const waitStatus = (wanted) => app.page.waitForFunction(
  (expected) => document.getElementById('chatStatusText').textContent === expected, WAIT, wanted)
  .catch(async (error) => {
    throw new Error(`${error.message}: the status reads "${await text('#chatStatusText')}"`);
  });
const openWorkspace = (section) => app.page.click(`.nav-item[data-page="${section}"]`);

async function inferenceLog(stage) {
  const logs = await app.page.evaluate(() => vellumoShell.invoke('get_inference_logs', {}));
  return logs.filter((entry) => entry.stage === stage).at(-1);
}

test('1. the Model library lists the GGUF among the fast models', async () => {
  assert.equal(fs.statSync(model).size, FAST_MODEL_BYTES);
  await openWorkspace('modelsSection');
  await app.page.click('#findFastModelsButton');
  const row = await app.page.waitForFunction(
    (wanted) => [...document.querySelectorAll('#fastModelResults [data-action="select-fast-model"]')]
      .find((button) => button.dataset.path === wanted), WAIT, model)
    .catch(async (error) => {
      throw new Error(`${error.message}: the list reads "${await text('#fastModelResults')}"`);
    });
  assert.ok(row);
  assert.match(await text('#fastModelResults'), /road model\.gguf/);
  await app.screenshot('road-1-fast-models');
});

test('2. choosing it and pressing Load shows progress until "Model ready"', async () => {
  await app.page.click(`#fastModelResults [data-path="${model}"]`);
  await waitStatus('Fast GGUF selected — Load model when Hermes is idle');
  // One slot: the core refuses more on a machine with less than 48 GiB of RAM.
  await openWorkspace('runtimeSection');
  await app.page.select('#parallelSelect', '1');
  await openWorkspace('modelsSection');
  await app.page.evaluate(() => {
    window.shown_ = [];
    const element = document.getElementById('loadProgressText');
    new MutationObserver(() => window.shown_.push(element.textContent))
      .observe(element, { childList: true, characterData: true, subtree: true });
  });
  await app.page.click('#loadModelButton');
  await app.page.waitForFunction(() => document.getElementById('loadProgress').classList.contains('is-active'), WAIT);
  await app.screenshot('road-2-loading');
  await app.page.waitForFunction(() => window.shown_.some((shown) => shown.startsWith('Model ready')), WAIT)
    .catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await app.page.evaluate(() => window.shown_))}`);
    });
  // "Model loaded · <profile>", or "Model ready · …" when the engine's context is below the requested one.
  await app.page.waitForFunction(
    () => /^Model (loaded|ready) · /.test(document.getElementById('chatStatusText').textContent), WAIT);
  const shown = await app.page.evaluate(() => window.shown_);
  const ready = shown.findIndex((entry) => entry.startsWith('Model ready'));
  // The core's progress came before it: the engine's start at least.
  assert.ok(shown.slice(0, ready).some((entry) => /^Starting model — /.test(entry)), JSON.stringify(shown));
  const info = await app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));
  assert.equal(info.modelReady, true);
  assert.ok(JSON.stringify(info.runningModel).includes(model), JSON.stringify(info.runningModel));
  enginePid = Number(/PID (\d+)/.exec((await inferenceLog('engine_start')).message)[1]);
  assert.ok(processRuns(enginePid), 'the engine runs');
  await app.screenshot('road-2-model-ready');
});

test('3. a chat message streams the test engine\'s answer', async () => {
  await openWorkspace('chatSection');
  // Every text the answer's bubble shows on its way.
  await app.page.evaluate(() => {
    window.answers_ = [];
    new MutationObserver(() => {
      const last = [...document.querySelectorAll('.message .bubble')].at(-1);
      if (last) window.answers_.push(last.textContent);
    }).observe(document.getElementById('chatSection'), { childList: true, characterData: true, subtree: true });
  });
  await app.page.focus('#promptInput');
  await app.page.keyboard.type('Hello');
  await app.page.keyboard.press('Enter');
  await waitStatus('Ready');
  const bubbles = await app.page.$$eval('.message .bubble', (els) => els.map((e) => e.textContent));
  assert.deepEqual(bubbles.slice(-2), ['Hello', ANSWER]);
  const seen = await app.page.evaluate(() => window.answers_);
  // The answer grew piece by piece before it was whole (a frame may show several pieces at once).
  assert.ok(seen.some((text) => text !== '' && text.length < ANSWER.length && ANSWER.startsWith(text)),
    JSON.stringify(seen));
  await app.screenshot('road-3-chat-answered');
});

test('4. Unload logs "Unloaded engine PID …", and no engine process is left', async () => {
  await openWorkspace('modelsSection');
  await actAndWaitStatusShown(app.page, () => app.page.click('#unloadModelButton'),
    'Model unloaded; API remains available in the background');
  const unload = await inferenceLog('model_unload');
  assert.match(unload.message, new RegExp(`^Unloaded engine PID ${enginePid} `));
  assert.ok(!processRuns(enginePid), 'the engine has ended');
  const info = await app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));
  assert.equal(info.modelReady, false);
  await app.screenshot('road-4-unloaded');
});

let placed;

test('5. moved with xdotool, "Quit Vellumo" from the tray ends with 0 and writes desktop_quit_requested', async () => {
  const window = await tray.mainWindow();
  const before = await display.geometry(window);
  assert.notDeepEqual([before.x, before.y], [MOVED_TO.x, MOVED_TO.y]);
  await display.xdotool('windowmove', window, String(MOVED_TO.x), String(MOVED_TO.y));
  await until('the moved place in window-layout.json', () => {
    const layout = app.windowLayout();
    return layout && layout.normal.left === MOVED_TO.x && layout.normal.top === MOVED_TO.y;
  });
  placed = { ...before, ...MOVED_TO };
  await display.screenshot('road-5-moved');

  await tray.choose(TRAY_ITEM.quit);
  assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.standardError());
  assert.equal(app.diagnosticEvents().at(-1), 'desktop_quit_requested');
});

test('6. started again, the window stands where it was moved', async () => {
  assert.ok(placed, 'the window was moved');
  await app.restart();
  assert.deepEqual(await display.geometry(await tray.mainWindow()), placed);
  await display.screenshot('road-6-restarted');
});
