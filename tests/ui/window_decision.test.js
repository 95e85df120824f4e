'use strict';
// The decision engine's commands from the real window's page, the stand-in provider as the
// "python" asset: settings that need assets refused before anything is written, the asset
// pickers answered by the dialog test hook, the status with the engine off while another
// process holds the GPU lease and during a slow load of the test engine, the engine test that
// starts the managed provider, and the settings changes that keep or end it; then the Model
// library's decision panel over the same core: its tiles, "Apply" and "Test decision".
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, tinyModel, localLoadArgs, processRuns } = require('./support/window');
const { until } = require('./support/until');

const GPU_LEASE = 'Local\\Vellumo.Decision.SM75';
const NEEDS_ASSETS = 'Managed provider requires configured local Python, script, source and model paths.';
// Long enough for the page to see the load run.
const ENGINE_SCENARIO = { loading_ms: 8000 };

let app;
let folder;
let assets;

// The asset folders the provider is started from (a checkout with an empty ".git", a model
// folder with its manifest, an empty script with the preflight beside it), the stand-in
// provider as the interpreter, a second file to pick as one, the provider's record file and a
// temporary folder of the window's own, where the GPU lease lives.
function makeAssets(root) {
  const made = {
    python: process.env.VELLUMO_FAKE_DECISION_PROVIDER,
    otherPython: path.join(root, 'other-python'),
    script: path.join(root, 'provider', 'decision-pemdra-sm75.py'),
    source: path.join(root, 'checkout'),
    model: path.join(root, 'model'),
    record: path.join(root, 'provider-record.jsonl'),
    temp: path.join(root, 'temp'),
  };
  for (const dir of [path.dirname(made.script), path.join(made.source, '.git'), made.model, made.temp]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  fs.writeFileSync(made.script, '');
  fs.writeFileSync(path.join(path.dirname(made.script), 'decision-preflight.py'), '');
  fs.writeFileSync(path.join(made.model, 'MODEL_MANIFEST.json'), '{}');
  fs.writeFileSync(made.otherPython, '');
  return made;
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-decision-'));
  assets = makeAssets(folder);
  // The two runs of the asset pickers: all three picked, then one picked and the next cancelled.
  const picks = [assets.python, assets.source, assets.model, assets.otherPython, null];
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE },
    engineScenario: ENGINE_SCENARIO,
    env: {
      VELLUMO_DECISION_SCRIPT: assets.script,
      FAKE_DECISION_RECORD: assets.record,
      TEMP: assets.temp,
      VELLUMO_TEST_DIALOG_PICKS: JSON.stringify(picks),
    },
  });
  await app.page.waitForFunction(
    () => document.getElementById('appVersionText').textContent.startsWith('v0.'), { polling: 100 });
});

after(async () => {
  if (app) {
    await app.page.$eval('#decisionPanel', (panel) => panel.scrollIntoView({ block: 'start' })).catch(() => {});
    await app.screenshot('window_decision').catch(() => {});
    await app.close();
  }
  fs.rmSync(folder, { recursive: true, force: true });
});

// The page's call of `command`: {value} when it resolves, {error} when it rejects.
const call = (command, args = {}) => app.page.evaluate((name, given) => vellumoShell.invoke(name, given)
  .then((value) => ({ value }), (error) => ({ error })), command, args);

async function answer(command, args) {
  const { value, error } = await call(command, args);
  assert.equal(error, undefined, `${command} failed`);
  return value;
}

const status = () => answer('get_decision_status');
const settings = () => answer('get_decision_settings');
const changeSettings = async (change) => answer('set_decision_settings', { settings: { ...(await settings()), ...change } });
const dataFile = (name) => path.join(app.localAppData, 'Vellumo', name);

// The provider's start lines, one per launch.
function launches() {
  if (!fs.existsSync(assets.record)) return [];
  return fs.readFileSync(assets.record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((line) => line.argv);
}

// A process of its own holding the GPU lease in the window's temporary folder, until its input ends.
async function holdGpuLease() {
  const holder = spawn(process.env.VELLUMO_TEST_CHILD, ['hold-lock', GPU_LEASE], {
    env: { ...process.env, TEMP: assets.temp }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (data) => { if (String(data).includes('held')) resolve(); });
    holder.once('exit', (code) => reject(new Error(`the lock holder ended with ${code}`)));
  });
  return async () => {
    holder.stdin.end();
    await exited;
  };
}

test('managed settings without assets are refused and nothing is written', async () => {
  const initial = await settings();
  assert.equal(initial.enabled && initial.automatic, true, JSON.stringify(initial));
  assert.equal((await status()).assets_ready, false);
  const refused = await call('set_decision_settings', { settings: { ...initial, idleSeconds: 60 } });
  assert.deepEqual(refused, { error: NEEDS_ASSETS });
  assert.equal(fs.existsSync(dataFile('decision-settings.json')), false);
  assert.deepEqual(await settings(), initial);
});

test('the asset pickers store the three picks; cancelled at the second picker, the file is kept', async () => {
  assert.equal(await answer('choose_decision_assets'), true);
  const stored = fs.readFileSync(dataFile('decision-assets.json'), 'utf8');
  assert.deepEqual(JSON.parse(stored), { python: assets.python, source: assets.source, model: assets.model });
  assert.equal((await status()).assets_ready, true);

  assert.equal(await answer('choose_decision_assets'), false);
  assert.equal(fs.readFileSync(dataFile('decision-assets.json'), 'utf8'), stored);
});

test('with the engine off and the lease held by another process the owner is "reserved-unknown"', async () => {
  assert.equal((await changeSettings({ enabled: false })).enabled, false);
  const release = await holdGpuLease();
  try {
    const held = await status();
    assert.deepEqual(held.health, { http_status: 200, body: { mode: 'advisory', profile: 'balanced', status: 'disabled' } });
    assert.equal(held.lease, 'reserved');
    assert.equal(held.owner, 'reserved-unknown');
  } finally {
    await release();
  }
  assert.equal((await status()).owner, 'unreserved');
  assert.equal((await changeSettings({ enabled: true })).enabled, true);
});

test('during a load of the main model the health defers with "MAIN_MODEL_LOADING"', async () => {
  await app.page.evaluate((args) => {
    window.load_ = vellumoShell.invoke('start_local_model', args).then((value) => ({ value }), (error) => ({ error }));
  }, localLoadArgs(tinyModel(app.scratch)));
  const loading = await until('the load to run', async () => {
    const seen = await status();
    return seen.main.loading && seen;
  });
  assert.equal(loading.health.http_status, 200);
  assert.equal(loading.health.body.status, 'deferred');
  assert.equal(loading.health.body.reason, 'MAIN_MODEL_LOADING');
  const loaded = await app.page.evaluate(() => window.load_);
  assert.match(loaded.value ?? loaded.error, /^Model loaded\./);
  assert.deepEqual((await status()).main, { loading: false, ready: true, active: false });
});

test('the engine test starts the provider: "DECISION_STARTING", later 200', async () => {
  const starting = await answer('test_decision_engine');
  assert.equal(starting.http_status, 503);
  assert.equal(starting.body.error.code, 'DECISION_STARTING');
  const answered = await until('the provider to answer', async () => {
    const reply = await answer('test_decision_engine');
    return reply.http_status === 200 && reply;
  });
  assert.equal(answered.body.vellumo_decision.route, 'system1_advisory');
  assert.equal(launches().length, 1);
});

test('a new profile keeps the provider; a new idle time ends it', async () => {
  const [{ pid }] = launches();
  assert.equal((await changeSettings({ profile: 'decision-priority' })).profile, 'decision-priority');
  assert.equal((await answer('test_decision_engine')).http_status, 200);
  assert.equal(processRuns(pid), true);
  assert.equal(launches().length, 1);

  assert.equal((await changeSettings({ idleSeconds: 60 })).idleSeconds, 60);
  // The status looks at the provider, so the window reaps it once it has ended.
  await until('the provider to end', async () => (await status()) && !processRuns(pid));
  assert.equal(launches().length, 1);
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});

// The panel's message once its test has passed: "Test decision" is pressed again while the
// provider is still starting.
async function testUntilPassed() {
  let message = '';
  return until('the panel\'s test to pass', async () => {
    message = await app.page.$eval('#decisionPanel .decision-message', (el) => el.textContent);
    if (message.startsWith('PASS · ')) return message;
    await app.page.evaluate(() => {
      const test = Array.from(document.querySelectorAll('#decisionPanel button')).find((b) => b.textContent === 'Test decision');
      if (!test.disabled) test.click();
    });
    return null;
  }).catch((error) => {
    throw new Error(`${error.message}; the panel read "${message}"`);
  });
}

test('the decision panel: the tiles fill, "Apply" writes the settings file, "Test decision" passes', async () => {
  await app.page.click('.nav-item[data-page="modelsSection"]');
  await app.page.waitForFunction(() => !document.querySelector('#decisionPanel [data-decision-field]').disabled &&
    document.querySelector('#decisionPanel .decision-badge').textContent !== 'Checking…', { polling: 100, timeout: 60_000 });
  const tiles = await app.page.$$eval('#decisionPanel .decision-value', (list) => list.map((v) => v.textContent));
  assert.match(tiles[0], /^(Decision|Unreserved|Reserved · owner unknown)$/);
  assert.match(tiles[5], /^\d+ \/ \d+$/, 'the requests and completions are counted');
  assert.equal(await app.page.$eval('#decisionPanel .decision-assets-text', (el) => el.textContent), 'Managed local paths available.');

  await app.page.click('#decisionPanel summary');
  // Back to "balanced" (the last profile was "decision-priority"); "performance" would defer the
  // provider while the main model is loaded.
  await app.page.select('#decisionPanel select', 'balanced');
  await app.page.evaluate(() => Array.from(document.querySelectorAll('#decisionPanel button')).find((b) => b.textContent === 'Apply').click());
  await app.page.waitForFunction(() => document.querySelector('#decisionPanel .decision-message').textContent.startsWith('Saved.'),
    { polling: 100, timeout: 60_000 });
  assert.equal(JSON.parse(fs.readFileSync(dataFile('decision-settings.json'), 'utf8')).profile, 'balanced');
  assert.equal((await settings()).profile, 'balanced');

  assert.match(await testUntilPassed(), /^PASS · system1_advisory$/);
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});
