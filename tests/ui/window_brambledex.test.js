'use strict';
// The BrambleDex runner started from the real window: engine-install.json names the runner
// double as the interpreter and a resource folder holding the runner script. The start answers
// the runner's ready detail with its progress events; the runner gets the command line, the
// environment and two fresh credentials; /health and a chat on 11435 reach it with the desktop
// credential; the quit ends it by the end of its input; a killed application leaves no runner
// and no port behind; an Unload fences the runner, proves it idle and stops it; and the page's
// own road: the engine selector, Load model on the card and Unload.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const {
  RunningWindow, LOCAL_ROUTE, processRuns, actAndWaitStatusShown, requiredEnv, bindable,
} = require('./support/window');
const { until } = require('./support/until');

const BRAMBLEDEX_ROUTE = JSON.stringify({
  mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab', runtimeSelectionVersion: 1,
});
const HEX64 = /^[0-9a-f]{64}$/;

let app;

afterEach(async () => {
  if (app) await app.close();
  app = null;
});


// The application with the double as its runner; the double's timeline steps are longer than
// the start's 2 s between probes, so that every step is seen.
async function startApp() {
  const scratch = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vellumo-brambledex-'));
  const resources = path.join(scratch, 'resources');
  const script = path.join(resources, 'brambledex', 'scripts', 'run-brambledex-desktop.py');
  fs.mkdirSync(path.dirname(script), { recursive: true });
  fs.writeFileSync(script, '# the runner\n');
  fs.writeFileSync(path.join(scratch, 'scenario.json'), JSON.stringify({ step_ms: 2500 }));
  const record = path.join(scratch, 'record.jsonl');
  // Without engine-install.json the page's own start at its load is refused at once; the test
  // then installs the runner and starts it itself.
  app = await RunningWindow.start({
    appData: {
      'backend-route.json': BRAMBLEDEX_ROUTE,
      'brambledex-managed.log': 'an earlier run\n',
    },
    env: {
      FAKE_BRAMBLEDEX_SCENARIO: path.join(scratch, 'scenario.json'),
      FAKE_BRAMBLEDEX_RECORD: record,
      VELLUMO_BRAMBLEDEX_MODEL_PATH: '/models/not-for-the-runner.gguf',
      VELLUMO_NO_CLIENT_SYNC: '1',
    },
  });
  await until('the page\'s own start refused', async () => {
    const logs = await app.page.evaluate(() => vellumoShell.invoke('get_inference_logs', {}));
    const info = await app.page.evaluate(() => vellumoShell.invoke('get_runtime_info', {}));
    return info.modelLoadActive === false && logs.some((entry) => entry.stage === 'model_load_failed');
  });
  fs.writeFileSync(path.join(app.localAppData, 'Vellumo', 'engine-install.json'), JSON.stringify({
    runnerInterpreter: requiredEnv('VELLUMO_FAKE_BRAMBLEDEX_RUNNER'), resourceDir: resources,
  }));
  const records = () => fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return { script, records };
}

async function startRunner() {
  await app.page.evaluate(async () => {
    window.frames_ = [];
    await vellumoShell.listen('runtime-progress', (frame) => window.frames_.push(frame));
  });
  const answer = await app.page.evaluate(
    () => vellumoShell.invoke('start_brambledex_runtime', { slotLimit: 3 }).then((v) => ({ v }), (e) => ({ e: String(e) })));
  const frames = await app.page.evaluate(() => window.frames_);
  return { answer, frames };
}

function diagnostics(event) {
  const file = path.join(app.localAppData, 'Vellumo', 'diagnostics.jsonl');
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((record) => record.event === event).map((record) => record.fields);
}

test('a start from the page waits for the verified runner, which the quit ends by its input', async () => {
  const { script, records } = await startApp();
  const { answer, frames } = await startRunner();
  assert.deepEqual(answer, { v: 'Qwen4 runner ready' });
  const starting = frames.filter((f) => f.stage === 'BrambleDex starting').map((f) => f.percent)
    .filter((percent, i, all) => i === 0 || all[i - 1] !== percent);
  assert.deepEqual(starting, [10, 35, 85]);
  assert.deepEqual([frames.at(-1).stage, frames.at(-1).percent], ['Model ready', 100]);

  const [start] = records();
  assert.deepEqual(start.argv, ['-S', '-B', '-u', script]);
  assert.equal(start.env.VELLUMO_BRAMBLEDEX_SLOT_LIMIT, '3');
  assert.equal(start.env.VELLUMO_BRAMBLEDEX_POWER_LIMIT_W, 'min');
  assert.equal(start.env.VELLUMO_BRAMBLEDEX_MODEL_PATH, undefined);
  const desktop = start.env.VELLUMO_BRAMBLEDEX_DESKTOP_KEY;
  assert.match(desktop, HEX64);
  assert.match(start.env.VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY, HEX64);
  assert.notEqual(desktop, start.env.VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY);
  assert.deepEqual(diagnostics('runtime_started'), [{ runner_pid: start.pid, slot_limit: 3 }]);
  assert.equal(fs.readFileSync(path.join(app.localAppData, 'Vellumo', 'brambledex-managed.log.1'), 'utf8'),
    'an earlier run\n');

  const health = await fetch('http://127.0.0.1:11435/health');
  assert.equal(health.status, 200, await health.text());
  const chat = await fetch('http://127.0.0.1:11435/v1/chat/completions', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ model: 'brambledex-lab', messages: [{ role: 'user', content: 'Hello' }] }),
  });
  assert.equal(chat.status, 200, await chat.text());
  assert.ok(records().some((r) => r.request === 'POST /v1/chat/completions' &&
    r.authorization === `Bearer ${desktop}`), JSON.stringify(records()));

  await app.quit();
  assert.deepEqual(diagnostics('runtime_stop_completed').map((f) => [f.runner_pid, f.forced]),
    [[start.pid, false]]);
  assert.equal(processRuns(start.pid), false);
});

test('a killed application leaves neither its runner nor the ports behind', async () => {
  const { records } = await startApp();
  const { answer } = await startRunner();
  assert.deepEqual(answer, { v: 'Qwen4 runner ready' });
  const runner = records()[0].pid;
  process.kill(app.pid, 'SIGKILL');
  await app.waitForExit();
  await until('the runner ended at the end of its input', () => !processRuns(runner));
  await until('51436 free again', () => bindable(51436));
  await until('11435 free again', () => bindable(11435));
});

// A compaction proxy double on its fixed address that is always idle; `seen` lists its requests.
function startIdleProxy() {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(`${request.method} ${request.url}`);
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(JSON.stringify({ service: 'compaction-proxy', status: 'ok', active: 0, queued: 0 }));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(11437, '127.0.0.1', () => resolve({ seen, close: () => new Promise((done) => server.close(done)) }));
  });
}

test('Unload from the page fences the idle runner, stops it by its input and reopens the gateway', async () => {
  const { records } = await startApp();
  const { answer } = await startRunner();
  assert.deepEqual(answer, { v: 'Qwen4 runner ready' });
  const runner = records()[0].pid;
  const proxy = await startIdleProxy();
  try {
    const unloaded = await app.page.evaluate(
      () => vellumoShell.invoke('stop_brambledex_runtime', {}).then((v) => ({ v }), (e) => ({ e: String(e) })));
    assert.deepEqual(unloaded, { v: 'BrambleDex unloaded' });
    const lifecycle = records().filter((r) => /^\S+ \/v1\/lifecycle\//.test(r.request || ''));
    assert.deepEqual(lifecycle.slice(0, 3).map((r) => r.request), [
      'GET /v1/lifecycle/observe', 'GET /v1/lifecycle/maintenance/status', 'POST /v1/lifecycle/maintenance/acquire',
    ]);
    assert.equal(lifecycle[2]['x-vellumo-maintenance-epoch'], '0');
    assert.match(lifecycle[2]['x-vellumo-maintenance-owner'], /^[0-9a-f]{32}$/);
    assert.equal(lifecycle.at(-1).request, 'GET /v1/lifecycle/maintenance/status');
    assert.deepEqual(proxy.seen, ['GET /health', 'GET /health']);
    assert.deepEqual(diagnostics('runtime_stop_completed').map((f) => [f.runner_pid, f.forced]), [[runner, false]]);
    assert.equal(processRuns(runner), false);

    const health = await fetch('http://127.0.0.1:11435/health');
    assert.notEqual(health.status, 200, await health.text());
    const queue = await (await fetch('http://127.0.0.1:11435/v1/vellumo/queue')).json();
    assert.equal(queue.admissionPaused, false, JSON.stringify(queue));
  } finally {
    await proxy.close();
  }
});

// The page's own road: the engine selector switches to BrambleDex, the card's Load model starts
// the runner and the status reports turn the card to running; Unload stops it.
test('the page selects BrambleDex, loads it from the card and unloads it again', async () => {
  const scratch = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vellumo-brambledex-page-'));
  const resources = path.join(scratch, 'resources');
  const script = path.join(resources, 'brambledex', 'scripts', 'run-brambledex-desktop.py');
  fs.mkdirSync(path.dirname(script), { recursive: true });
  fs.writeFileSync(script, '# the runner\n');
  const record = path.join(scratch, 'record.jsonl');
  app = await RunningWindow.start({
    appData: {
      'backend-route.json': LOCAL_ROUTE,
      'engine-install.json': JSON.stringify({
        runnerInterpreter: requiredEnv('VELLUMO_FAKE_BRAMBLEDEX_RUNNER'), resourceDir: resources,
      }),
    },
    env: { FAKE_BRAMBLEDEX_RECORD: record, VELLUMO_NO_CLIENT_SYNC: '1' },
  });
  const page = app.page;
  const shown = (selector) => page.$eval(selector, (el) => el.textContent);
  const waitText = (selector, wanted) => until(`${selector} reads "${wanted}"`,
    async () => (await shown(selector)) === wanted).catch(async (error) => {
    throw new Error(`${error.message}, not "${await shown(selector)}" (status "${await shown('#chatStatusText')}")`);
  });

  await page.click('.nav-item[data-page="runtimeSection"]');
  await page.select('#runtimeEngineSelect', 'brambledex');
  await actAndWaitStatusShown(page, () => page.click('#runtimeEngineApplyButton'),
    'BrambleDex selected. Click Load model to start.', { selector: '#runtimeEngineStatus' });
  await app.screenshot('window_brambledex_selected');

  const proxy = await startIdleProxy();
  try {
    await page.click('.nav-item[data-page="modelsSection"]');
    await until('Load model offered', () => page.$eval('#loadModelButton', (el) => !el.disabled));
    await page.click('#loadModelButton');
    await waitText('#engineStateText', 'Running · BrambleDex');
    await waitText('#brambleReadyText', 'Ready');
    await until('the monitor shows the runner\'s four slots',
      () => page.evaluate(() => document.body.innerText.includes('All 4 enabled slots available')));
    assert.equal(records()[0].env.VELLUMO_BRAMBLEDEX_SLOT_LIMIT, '4');
    await app.screenshot('window_brambledex_running');

    // The card runs from the status reports, which may show the runner ready before the start
    // has answered; the core refuses an unload while the start still holds the load.
    await until('the start answered', () => page.evaluate(() => !window.vellumoBrambleDex.isBusy()));
    await until('Unload offered', () => page.$eval('#unloadModelButton', (el) => !el.disabled));
    await actAndWaitStatusShown(page, () => page.click('#unloadModelButton'), 'BrambleDex unloaded',
      { selector: '#runtimeEngineStatus' });
    await waitText('#engineStateText', 'Stopped · BrambleDex');
    await waitText('#brambleMemory_nativeState', 'Runtime not ready');
    assert.equal(processRuns(records()[0].pid), false);
    await app.screenshot('window_brambledex_unloaded');
  } finally {
    await proxy.close();
  }

  function records() {
    return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }
});
