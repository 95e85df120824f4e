'use strict';
// The self-update in the real window, offscreen with the update test hooks pointing at the HTTPS
// update server double: the page, listening to "app-update-status" through `vellumoShell.listen`,
// sees the first status idle, the background check 15 s after start prefetch the signed
// installer to "ready", and the install start the stand-in installer with the passive switches
// without another request to the server; the application stops the engine it had loaded and
// ends with exit code 0.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, tinyModel, localLoadArgs } = require('./support/window');
const { UpdateServer, updateHooks } = require('./support/update_server');

// Generous: only for liveness, never a measure of speed.
const PREFETCH_DEADLINE_MS = 120_000;
const STATUS_PREFIX = 'app-update-status ';

let server;
let app;
let folder;
const statuses = [];

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-update-'));
  server = await UpdateServer.start();
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE },
    env: {
      ...updateHooks(server),
      VELLUMO_DISABLE_UPDATE_CHECK: null,
      VELLUMO_UPDATE_CHECK_INTERVAL_SECS: null,
      FAKE_INSTALLER_RECORD: installerRecord(),
    },
  }).catch((error) => {
    server.stop();
    throw error;
  });
});

after(async () => {
  if (app) await app.close();
  if (server) await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

// The stand-in installer's record: one line per run, {"program", "args"}.
function installerRecord() {
  return path.join(folder, 'installer-runs.jsonl');
}

async function installerRuns() {
  const end = Date.now() + PREFETCH_DEADLINE_MS;
  while (!fs.existsSync(installerRecord()) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const text = fs.existsSync(installerRecord()) ? fs.readFileSync(installerRecord(), 'utf8') : '';
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The statuses the page is sent reach the test as console lines over the DevTools connection,
// which delivers them even when the application ends right after.
async function listenToStatuses() {
  app.page.on('console', (message) => {
    const text = message.text();
    if (text.startsWith(STATUS_PREFIX)) statuses.push(JSON.parse(text.slice(STATUS_PREFIX.length)));
  });
  await app.page.evaluate((prefix) => vellumoShell.listen('app-update-status',
    (status) => console.info(prefix + JSON.stringify(status))), STATUS_PREFIX);
}

async function statusSeen(phase, ms) {
  const end = Date.now() + ms;
  while (!statuses.some((status) => status.status === phase)) {
    if (Date.now() > end) {
      throw new Error(`no "${phase}" status: ${JSON.stringify(statuses)}\nApplication output:\n${app.output()}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

function enginePid(logs) {
  const start = logs.find((entry) => entry.stage === 'engine_start');
  return start ? Number(/PID (\d+)/.exec(start.message)[1]) : null;
}

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('from the first status to the started installer, with the engine stopped and exit code 0', async () => {
  const first = await app.page.evaluate(() => vellumoShell.invoke('get_windows_update_status', {}));
  assert.deepEqual(first, { status: 'idle', currentVersion: '0.7.34', manual: false });
  await listenToStatuses();

  // A model runs when the update comes, so that the install has an engine to stop.
  const loaded = await app.page.evaluate((args) => vellumoShell.invoke('start_local_model', args),
    localLoadArgs(tinyModel(app.scratch)));
  assert.match(loaded, /^Model loaded\./);
  const pid = enginePid(await app.page.evaluate(() => vellumoShell.invoke('get_inference_logs', {})));
  assert.ok(pid && running(pid), 'no running engine');

  await statusSeen('ready', PREFETCH_DEADLINE_MS);
  const phases = statuses.map((status) => status.status);
  assert.deepEqual(phases.slice(0, 3), ['checking', 'available', 'downloading'], JSON.stringify(phases));
  assert.equal(statuses[2].percent, 0);
  assert.deepEqual(phases.slice(2, -1).filter((phase) => phase !== 'downloading'), [], JSON.stringify(phases));
  const ready = statuses.at(-1);
  const size = server.release.installerBytes;
  assert.deepEqual([ready.status, ready.version, ready.percent, ready.downloaded, ready.contentLength],
    ['ready', '0.7.35', 100, size, size]);
  const cached = path.join(app.localAppData, 'Vellumo', 'updates', 'cache', 'Vellumo-0.7.35.update');
  assert.ok(fs.readFileSync(cached).equals(fs.readFileSync(server.release.installerFile)), 'the cache holds other bytes');
  const before = await server.counts();
  assert.equal(before.downloads, 1);

  await app.page.evaluate(() => {
    // The application ends with the installer's start, before it could answer.
    vellumoShell.invoke('install_windows_update', {});
  });
  const exit = await app.waitForExit();
  assert.deepEqual(exit, { code: 0, signal: null }, app.output());
  await statusSeen('installing', 0);
  assert.equal(statuses.at(-1).status, 'installing');

  const runs = await installerRuns();
  assert.equal(runs.length, 1, 'the installer did not run');
  assert.deepEqual(runs[0].args, ['/P', '/UPDATE']);
  assert.equal(path.dirname(runs[0].program), path.join(app.localAppData, 'Vellumo', 'updates', 'install'));
  assert.deepEqual(await server.counts(), before);
  assert.equal(running(pid), false, 'the engine outlived the application');
});
