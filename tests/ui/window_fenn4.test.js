'use strict';
// The managed Fenn4 engine from the real window: engine-install.json names the Fenn4 double as
// the engine program, with its Dexarn, CUDA and model folders, and the stand-in nvidia-smi
// reports 15000 MiB free. The saved Fenn4 mode starts the engine at the application's start
// with its command line, folder and environment; the page follows it from "still starting" to
// ready; a chat on 11435 reaches it while the log reports its prefill; the quit stops it and its
// child. A killed application leaves the engine running and 11435 free; the next run adopts it
// and does not stop what it does not own.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  RunningWindow, processRuns, actAndWaitStatusShown, requiredEnv, bindable,
} = require('./support/window');
const { until } = require('./support/until');

const FENN4_ROUTE = JSON.stringify({
  mode: 'fenn4', baseUrl: 'http://127.0.0.1:8132/v1', model: 'fenn4_120b', runtimeSelectionVersion: 1,
});
const READY = 'Ready: Fenn4 120B on P100 (64K)';
// What /metrics reports while the double reads a chat's prompt.
const READING = { queued: 0, state: 'reading', prompt_total: 3200, prompt_read: 1200, elapsed_s: 0.5 };

let app;
let engines = [];

afterEach(async () => {
  if (app) await app.close();
  app = null;
  for (const pid of engines) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Ended already.
    }
  }
  engines = [];
});


// The application in Fenn4 mode with the double installed; `scenario` is the double's.
async function startApp(scenario) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-fenn4-'));
  const install = {
    fenn4ExecutablePath: requiredEnv('VELLUMO_FAKE_FENN4_ENGINE'),
    dexarnDir: path.join(scratch, 'Dexarn'),
    cudaToolkitDir: path.join(scratch, 'CUDA', 'v12.9'),
    fenn4ModelDir: path.join(scratch, 'model'),
  };
  fs.mkdirSync(install.dexarnDir, { recursive: true });
  fs.mkdirSync(path.join(install.cudaToolkitDir, 'bin'), { recursive: true });
  fs.mkdirSync(install.fenn4ModelDir, { recursive: true });
  fs.writeFileSync(path.join(install.fenn4ModelDir, 'model.json'), '{}');
  fs.writeFileSync(path.join(scratch, 'scenario.json'), JSON.stringify(scenario));
  const record = path.join(scratch, 'record.jsonl');
  app = await RunningWindow.start({
    appData: { 'backend-route.json': FENN4_ROUTE, 'engine-install.json': JSON.stringify(install) },
    nvidiaSmi: { 'free.stdout': ' 15000\n' },
    env: { FAKE_FENN4_SCENARIO: path.join(scratch, 'scenario.json'), FAKE_FENN4_RECORD: record },
  });
  const records = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '')
    .split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const engine = await until('the engine started', () => records().find((line) => line.argv));
  engines.push(engine.pid, ...(engine.child_pid ? [engine.child_pid] : []));
  return { install, engine, records };
}

const invoke = (name) => app.page.evaluate(
  (command) => vellumoShell.invoke(command, {}).then((v) => ({ v }), (e) => ({ e: String(e) })), name);

test('the saved Fenn4 mode starts the engine, the page follows it to ready, a chat reaches it and the quit stops it', async () => {
  // The double binds its port only after a while, so that the page's first status poll finds
  // the engine still starting.
  const { install, engine, records } = await startApp({
    listen_after_ms: 25_000, chat_delay_ms: 5000, spawn_child: true, metrics: READING,
  });
  assert.deepEqual(engine.argv, [
    'serve', '--model', install.fenn4ModelDir, '--device', 'cuda:0', '--dexarn-dir', install.dexarnDir,
    '--model-option', 'du=q4', '--context', '65536', '--port', '8132',
    '--dexarn-arg', '--resident-budget-gib', '--dexarn-arg', '8', '--dexarn-arg', '--vram-reserve-mib',
    '--dexarn-arg', '1536',
  ]);
  assert.equal(fs.realpathSync(engine.cwd), fs.realpathSync(install.dexarnDir));
  assert.equal(engine.env.CUDA_PATH, install.cudaToolkitDir);
  assert.ok(engine.env.PATH.startsWith(`${path.join(install.cudaToolkitDir, 'bin')}${path.delimiter}`), engine.env.PATH);

  await actAndWaitStatusShown(app.page, async () => {},
    `Loading: Vellumo-managed Fenn4 PID ${engine.pid} is still starting`, { selector: '#backendResult', timeout: 90_000 });
  await app.screenshot('window_fenn4_starting');
  await actAndWaitStatusShown(app.page, async () => {}, READY, { selector: '#backendResult', timeout: 90_000 });
  await app.screenshot('window_fenn4_ready');

  const reply = await fetch('http://127.0.0.1:11435/v1/chat/completions', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ model: 'fenn4_120b', messages: [{ role: 'user', content: 'Hello' }] }),
  });
  assert.equal(reply.status, 200);
  assert.equal((await reply.json()).choices[0].message.content, 'Hello from Fenn4.');
  assert.ok(records().some((line) => line.request === 'POST /v1/chat/completions'));
  const logs = await app.page.evaluate(() => vellumoShell.invoke('get_inference_logs', {}));
  assert.ok(logs.some((entry) => entry.message === 'Fenn4 prefill 37.5% - 1200/3200 prompt tokens'),
    JSON.stringify(logs.map((entry) => entry.message)));

  assert.deepEqual(await app.quit(), { code: 0, signal: null });
  await until('the engine and its child ended', () => !processRuns(engine.pid) && !processRuns(engine.child_pid));
});

test('a killed application leaves the engine to the next run, which adopts it and does not stop it', async () => {
  const { engine } = await startApp({});
  await until('the engine ready', async () => (await invoke('fenn4_backend_status')).v === READY);
  process.kill(app.pid, 'SIGKILL');
  await app.waitForExit();
  assert.equal(processRuns(engine.pid), true);
  assert.equal(await bindable(11435), true);

  await app.restart();
  assert.deepEqual(await invoke('ensure_fenn4_backend'), { v: `${READY}; using existing service` });
  assert.deepEqual(await invoke('stop_owned_fenn4_backend'),
    { e: 'Fenn4 is running externally; Vellumo does not own it and will not stop it' });
  assert.equal(processRuns(engine.pid), true);
});
