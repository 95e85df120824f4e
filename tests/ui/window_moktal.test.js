'use strict';
// The Moktal candidate loaded from the real window: engine-install.json names a models root with
// the candidate engine double staged as moktal-all-x/moktal-serve.exe and a candidate folder
// holding a sparse model file of the pinned size; the stand-in nvidia-smi reports a Tesla P100
// with 14336 MiB free. The card's Load shows the load's answer, the engine runs on the engine
// port with the candidate's command line and a chat on 11435 reaches it; the card's Unload stops
// it and gives the route its model back.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, processRuns, requiredEnv } = require('./support/window');

const CANDIDATE_ID = 'Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1';
const CANDIDATE_FILE = `${CANDIDATE_ID}-moktal-v3.moktal`;
const CANDIDATE_BYTES = 13_840_832_768;
const P100_ROW = 'GPU-p100, Tesla P100-PCIE-16GB, 50, 0, 1000, 16384, Not Active, Not Active, 1328, 715, '
  + '125.00, 125.00, 250.00, 14336\n';

let app;

afterEach(async () => {
  if (app) await app.close();
  app = null;
});

// The staged engine and the candidate file in a scratch folder, and the settings naming them.
function stageCandidate(root) {
  const models = path.join(root, 'models');
  const staged = path.join(models, 'moktal-all-x');
  fs.mkdirSync(staged, { recursive: true });
  fs.copyFileSync(requiredEnv('VELLUMO_FAKE_MOKTAL_SERVE'), path.join(staged, 'moktal-serve.exe'));
  fs.chmodSync(path.join(staged, 'moktal-serve.exe'), 0o755);
  const candidateDir = path.join(models, 'Inkling2-Abliterated-Convert');
  fs.mkdirSync(candidateDir, { recursive: true });
  const modelFile = path.join(candidateDir, CANDIDATE_FILE);
  fs.writeFileSync(modelFile, '');
  fs.truncateSync(modelFile, CANDIDATE_BYTES);
  const settings = JSON.stringify({
    moktalModelsRoot: models, moktalCandidateModelDir: candidateDir, moktalRuntimeDir: path.join(models, 'runtime'),
  });
  return { modelFile, settings };
}

// Opens Runtime & performance and the candidate card, a load's confirmation answered yes: Qt
// hands DevTools a dialog's opening but not its answer.
async function openCandidateCard() {
  await app.page.click('[data-page="runtimeSection"]');
  await app.page.evaluate(() => { window.confirm = () => true; });
  await app.page.click('#moktalCandidatePanel summary');
  await app.page.evaluate(() => document.getElementById('moktalCandidatePanel').scrollIntoView());
}

// Presses the card's `button` and answers the load line once its command has answered.
async function press(button) {
  await app.page.click(button);
  await app.page.waitForFunction((id) => !document.getElementById(id).disabled, { polling: 100, timeout: 120_000 },
    button.slice(1));
  return app.page.$eval('#moktalLoadStatus', (line) => line.textContent);
}

test('the card loads the candidate on the engine port, a chat reaches it, and its unload gives the route back', async () => {
  const scratch = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vellumo-moktal-'));
  const { modelFile, settings } = stageCandidate(scratch);
  const record = path.join(scratch, 'record.jsonl');
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE, 'engine-install.json': settings },
    env: { FAKE_MOKTAL_RECORD: record, VELLUMO_NO_CLIENT_SYNC: '1' },
  });
  fs.writeFileSync(path.join(app.nvidiaSmiScenario, 'sensors.stdout'), P100_ROW);
  const records = () => fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));

  await openCandidateCard();
  const loaded = await press('#moktalLoadButton');

  const started = records().filter((line) => line.argv);
  assert.equal(started.length, 1, loaded);
  const { argv, pid } = started[0];
  const port = Number(argv[argv.indexOf('--port') + 1]);
  assert.equal(loaded, `Inkling candidate loaded · ${CANDIDATE_ID} · port ${port} · context 57344`);
  await app.screenshot('window_moktal_loaded');
  assert.deepEqual(argv, [
    modelFile, '--host', '127.0.0.1', '--port', String(port), '--max-context', '57344', '--max-concurrency', '1',
    '--cuda-backend', '12', '--device', '0', '--expert-residency', 'device', '--structured-output', '--vision',
    '--vision-residency', 'overlay', '--default-reasoning-effort', 'low',
  ]);
  const route = () => JSON.parse(fs.readFileSync(path.join(app.localAppData, 'Vellumo', 'backend-route.json'), 'utf8'));
  assert.deepEqual(route(), {
    mode: 'local', baseUrl: `http://127.0.0.1:${port}/v1`, model: CANDIDATE_ID, runtimeSelectionVersion: 1,
  });

  const chat = await fetch('http://127.0.0.1:11435/v1/chat/completions', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ messages: [{ role: 'user', content: 'Say hello' }] }),
  });
  assert.equal(chat.status, 200, await chat.clone().text());
  assert.equal((await chat.json()).choices[0].message.content, 'Hello from Moktal.');
  assert.ok(records().some((line) => line.request === 'POST /v1/chat/completions'));

  assert.equal(await press('#moktalUnloadButton'), 'Candidate unloaded. Press your usual Load to restore the previous model.');
  assert.equal(processRuns(pid), false);
  assert.equal(route().model, 'local-model');
  await app.screenshot('window_moktal_unloaded');
  assert.equal(await press('#moktalUnloadButton'), 'No candidate was loaded; active engine unchanged.');
});
