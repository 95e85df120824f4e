'use strict';
// A Hugging Face model download from the real window's page against the Hub double
// (`fake_hub_server`, a two-shard GGUF): the model lands under <folder>/<owner>--<name>/<first 12
// of the revision>/, the page hears its progress in order, and it loads into the test engine and
// answers a chat. Then a download whose second shard the Hub holds mid-way, the window killed
// with SIGKILL and started again: the next download asks only for the missing bytes, and no
// final file name ever holds a short file.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, localLoadArgs } = require('./support/window');
const { HubServer, hubHooks } = require('./support/hub_server');

// The stages a download passes through, each report's status in order.
const DOWNLOAD_STAGES = /^metadata preparing ((connecting|download|waiting) )+verifying complete$/;
// Where the Hub stops sending the second shard in the killed download: past the first 4 MiB, not
// on a chunk boundary.
const HELD_BYTES = 5_243_880;
const WAIT = { polling: 100, timeout: 60_000 };
const WATCH_MS = 10;

let hub;

before(async () => {
  hub = await HubServer.start();
});

after(async () => {
  if (hub) await hub.stop();
});

const startWindow = () => RunningWindow.start({ appData: { 'backend-route.json': LOCAL_ROUTE }, env: hubHooks(hub) });

// The page's call of `command`: {value} when it resolves, {error} when it rejects.
const call = (app, command, args = {}) => app.page.evaluate((name, given) => vellumoShell.invoke(name, given)
  .then((value) => ({ value }), (error) => ({ error })), command, args);

// The download of the whole model (its first shard) into `folder`.
const downloadArgs = (folder) => ({ repo: hub.model.repo, filename: hub.model.files[0].path, folder, token: null });
const modelFolder = (folder) => path.join(folder, hub.model.repo.replace('/', '--'), hub.model.sha.slice(0, 12));
const finalPath = (folder, file) => path.join(modelFolder(folder), file.path);
const partialPath = (folder, file) => `${finalPath(folder, file)}.part`;
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const totalBytes = () => hub.model.files.reduce((sum, file) => sum + file.size, 0);

// Collects the page's "hf-download-progress" reports in `window.hfReports` from now on.
const recordReports = (app) => app.page.evaluate(async () => {
  window.hfReports = [];
  await vellumoShell.listen('hf-download-progress', (report) => window.hfReports.push(report));
});

// The reports so far, once one of them has `status` and names `file`.
const reportsUntil = (app, status, file) => app.page.waitForFunction(
  (wanted, named) => window.hfReports.some((report) => report.status === wanted && report.file === named) &&
    window.hfReports, WAIT, status, file).then((handle) => handle.jsonValue());

// The size of `file`, or null while there is none.
function sizeOf(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return null;
  }
}

function assertModelFiles(folder) {
  assert.deepEqual(fs.readdirSync(modelFolder(folder)).sort(), hub.model.files.map((file) => file.path),
    'the model folder holds the shards alone, no partial file');
  for (const file of hub.model.files) assert.equal(sha256(finalPath(folder, file)), file.sha256, file.path);
}

// Watches the shards' final names in `folder` until stopped: `short` lists every sighting of a
// file there that is not the whole shard.
function watchFinalNames(folder) {
  const short = [];
  const timer = setInterval(() => {
    for (const file of hub.model.files) {
      const size = sizeOf(finalPath(folder, file));
      if (size !== null && size !== file.size) short.push({ file: file.path, size });
    }
  }, WATCH_MS);
  return { short, stop: () => clearInterval(timer) };
}

test('the page downloads the split model, hears its progress in order and loads it for a chat', async () => {
  const app = await startWindow();
  try {
    const folder = path.join(app.scratch, 'models');
    await recordReports(app);
    const [first, second] = hub.model.files;
    const answer = await call(app, 'hf_download_gguf', downloadArgs(folder));
    assert.deepEqual(answer, { value: { path: finalPath(folder, first), name: first.path, sizeBytes: totalBytes() } });

    const reports = await reportsUntil(app, 'complete', first.path);
    assert.match(reports.map((report) => report.status).join(' '), DOWNLOAD_STAGES);
    const bytes = reports.map((report) => report.downloadedBytes);
    assert.deepEqual(bytes, [...bytes].sort((a, b) => a - b), 'the downloaded bytes never go back');
    assert.deepEqual(reports.map((report) => report.totalBytes), [0, ...reports.slice(1).map(() => totalBytes())]);
    const fileReports = reports.filter((report) => /^(connecting|download|waiting)$/.test(report.status));
    assert.deepEqual([...new Set(fileReports.map((report) => report.file))], [first.path, second.path]);
    assert.deepEqual(reports.at(-1), {
      status: 'complete', file: first.path, downloadedBytes: totalBytes(), totalBytes: totalBytes(),
      percent: 100, speedBytesPerSecond: 0, message: 'complete',
    });
    assert.deepEqual(await call(app, 'hf_get_download_status'), { value: reports.at(-1) });
    assertModelFiles(folder);

    const loaded = await call(app, 'start_local_model', localLoadArgs(answer.value.path));
    assert.match(loaded.value ?? loaded.error, /^Model loaded\./);
    const chat = await fetch('http://127.0.0.1:11435/v1/chat/completions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: answer.value.name, messages: [{ role: 'user', content: 'Hi' }] }),
    });
    const reply = await chat.json();
    assert.equal(chat.status, 200, JSON.stringify(reply));
    assert.equal(typeof reply.choices[0].message.content, 'string');
    // The page shows the model running at its next runtime-info refresh.
    await app.page.waitForFunction(
      () => document.getElementById('chatStatusText').textContent.startsWith('Model running'), WAIT);
    await app.screenshot('window_download');
  } finally {
    await app.close();
  }
});

test('a download killed with the window resumes its partial shard and never shows a short model', async () => {
  const [first, second] = hub.model.files;
  await hub.hold(second.path, HELD_BYTES);
  const app = await startWindow();
  const folder = path.join(app.scratch, 'models');
  const watch = watchFinalNames(folder);
  try {
    await recordReports(app);
    // Never answered: the window is killed while the Hub holds the second shard. Its "waiting"
    // report comes from the quiet check, after the bytes that had arrived were written.
    call(app, 'hf_download_gguf', downloadArgs(folder)).catch(() => {});
    const waiting = (await reportsUntil(app, 'waiting', second.path)).at(-1);
    process.kill(app.pid, 'SIGKILL');
    assert.deepEqual(await app.waitForExit(), { code: null, signal: 'SIGKILL' });
    const kept = sizeOf(partialPath(folder, second));
    assert.ok(kept > 0 && kept <= HELD_BYTES, `the partial shard holds ${kept} bytes`);
    assert.equal(kept, waiting.downloadedBytes - first.size, 'every byte received is on disk');
    assert.equal(sizeOf(finalPath(folder, second)), null);
    assert.equal(sizeOf(finalPath(folder, first)), first.size, 'the finished shard keeps its place');

    const seenBefore = (await hub.fileRequests()).length;
    await hub.release(second.path);
    await app.restart();
    const answer = await call(app, 'hf_download_gguf', downloadArgs(folder));
    assert.equal(answer.value?.path, finalPath(folder, first), JSON.stringify(answer));
    assert.deepEqual((await hub.fileRequests()).slice(seenBefore), [{
      target: `/${hub.model.repo}/resolve/${hub.model.sha}/${second.path}`, range: `bytes=${kept}-`,
    }]);
    assertModelFiles(folder);
    assert.deepEqual(watch.short, []);
  } finally {
    watch.stop();
    await app.close();
  }
});
