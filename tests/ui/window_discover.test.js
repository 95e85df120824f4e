'use strict';
// The Discover models workspace in the real window against the Hub double (`fake_hub_server`: a
// Q4_K_M in two shards beside an auxiliary file under "MTP/"): the search, the browse with the
// context label read from the first shard's header, a download whose bar moves with the core's
// events, its cancel leaving the partial files and the resume text, and a second download that
// resumes, completes with the served bytes, selects the model and shows the Model library. Then
// the Runtime workspace's Lab card (unhidden by the test) over a Lab root of fixtures: a pasted
// manifest of a stub build verified by the core, and the pinned v1.1.0 build, which the stub is
// not, refused.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE } = require('./support/window');
const { HubServer, hubHooks } = require('./support/hub_server');

// Where the Hub stops sending the second shard in the first download.
const HELD_BYTES = 2_100_000;
const WAIT = { polling: 100, timeout: 60_000 };

let hub;
let app;
let labFolder;
let lab;

const sha256Text = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A Lab root holding a candidate build (a script that would leave a mark if it ever ran) under
// runtimes/<id>-<digest>/ and a stub in the pinned v1.1.0 build's place; answers the candidate.
function makeLab(root) {
  const build = '#!/bin/sh\necho ran > "$0.ran"\n';
  const digest = sha256Text(build);
  const executable = path.join(root, 'runtimes', `cand-${digest}`, 'llama-server');
  fs.mkdirSync(path.dirname(executable), { recursive: true });
  fs.writeFileSync(executable, build, { mode: 0o700 });
  const pinned = path.join(root, 'llama.cpp-v1.1.0-sm60-build', 'bin', 'Release', 'llama-server');
  fs.mkdirSync(path.dirname(pinned), { recursive: true });
  fs.writeFileSync(pinned, build, { mode: 0o700 });
  return { executable, pinned, manifest: JSON.stringify({ schema: 1, id: 'cand', build_version: 'b1', sha256: digest, backend: 'CUDA', sm: 60 }) };
}

before(async () => {
  labFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-lab-'));
  const labRoot = path.join(labFolder, 'Vellumo-VersionedRuntime-Lab');
  lab = makeLab(labRoot);
  hub = await HubServer.start();
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE },
    env: Object.assign(hubHooks(hub), { VELLUMO_VERSIONED_RUNTIME_LAB_ROOT: labRoot }),
  });
});

after(async () => {
  if (app) await app.close();
  if (hub) await hub.stop();
  if (labFolder) fs.rmSync(labFolder, { recursive: true, force: true });
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const waitFor = (fn, ...args) => app.page.waitForFunction(fn, WAIT, ...args);
const clickButton = (label) => app.page.evaluate((t) => {
  Array.from(document.querySelectorAll('#hubSection button')).find((b) => b.textContent === t).click();
}, label);
const status = () => text('#hfStatus');
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

function sizeOf(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return null;
  }
}

test('search, browse with the header context, a cancelled download and its resume into the Model library', async () => {
  const [first, second] = hub.model.files;
  await app.page.click('.nav-item[data-page="hubSection"]');
  await waitFor(() => document.getElementById('hfFolderText').textContent !== 'Checking download folder…');
  const folder = await text('#hfFolderText');
  assert.ok(path.isAbsolute(folder), folder);
  const modelFolder = path.join(folder, hub.model.repo.replace('/', '--'), hub.model.sha.slice(0, 12));

  await app.page.$eval('#hfSearchInput', (el) => { el.value = 'tiny'; });
  await app.page.focus('#hfSearchInput');
  await app.page.keyboard.press('Enter');
  await waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 1);
  assert.equal(await text('#hfResults .hf-row-title'), hub.model.repo);
  assert.equal(await status(), 'Found 1 repositories. Click Browse GGUF to choose a quantization.');
  await app.screenshot('window_discover_results');

  await app.page.click('#hfResults .hf-row button');
  await waitFor(() => document.querySelector('#hfVariants .is-selected .hf-context')?.textContent === 'Context: 32K tokens');
  const rows = await app.page.$$eval('#hfVariants .hf-variant', (list) => list.map((row) => [
    row.querySelector('.hf-path').textContent, row.querySelector('.hf-files').textContent, row.classList.contains('is-selected'),
    Array.from(row.querySelectorAll('.hf-warning')).map((w) => w.textContent).join()]));
  assert.deepEqual(rows.find((row) => row[2]), [first.path, '2 shards', true, '']);
  assert.deepEqual(rows.find((row) => row[0] === hub.model.auxiliary.path).slice(1),
    ['1 file', false, 'MTP auxiliary only — cannot load as the primary model']);
  assert.equal(await text('#hubSection .hf-summary-text'), `${hub.model.repo} · ${rows.length} GGUF options · GGUF context 32K tokens (sample)`);
  await app.screenshot('window_discover_quantizations');

  // The first download stops in the second shard; the bar has moved with the core's events.
  await hub.hold(second.path, HELD_BYTES);
  await clickButton('Download & select');
  await waitFor((name) => document.querySelector('#hubSection .hf-progress-file').textContent.startsWith(name) &&
    document.querySelector('#hubSection .hf-progress-percent').textContent !== '0%', second.path);
  const percent = parseInt(await text('#hubSection .hf-progress-percent'), 10);
  assert.ok(percent > 0 && percent < 100, `${percent}%`);
  await app.page.$eval('#hubSection .hf-download', (el) => el.scrollIntoView({ block: 'end' }));
  await app.screenshot('window_discover_downloading');

  await clickButton('Cancel download');
  await waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Download:'));
  assert.equal(await status(), 'Download: Download cancelled. Partial files retained for resume. Click Download again to resume.');
  assert.equal(sizeOf(path.join(modelFolder, first.path)), first.size);
  const kept = sizeOf(path.join(modelFolder, `${second.path}.part`));
  assert.ok(kept > 0 && kept <= HELD_BYTES, `the partial shard holds ${kept} bytes`);
  await app.screenshot('window_discover_cancelled');

  // The second download asks for the missing bytes alone, completes and selects the model.
  const seenBefore = (await hub.fileRequests()).length;
  await hub.release(second.path);
  await clickButton('Download & select');
  await waitFor(() => document.getElementById('modelsSection').classList.contains('is-active'));
  assert.equal(await text('#modelName'), first.path);
  assert.deepEqual((await hub.fileRequests()).slice(seenBefore), [{
    target: `/${hub.model.repo}/resolve/${hub.model.sha}/${second.path}`, range: `bytes=${kept}-`,
  }]);
  for (const file of hub.model.files) assert.equal(sha256(path.join(modelFolder, file.path)), file.sha256, file.path);
  assert.equal(fs.existsSync(path.join(modelFolder, hub.model.auxiliary.path)), false);
  await app.page.click('.nav-item[data-page="hubSection"]');
  assert.equal(await status(), `Downloaded and selected: ${first.path}. Open the Models workspace to start inference.`);
  await app.page.click('.nav-item[data-page="modelsSection"]');
  await app.screenshot('window_discover_selected');
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});

test('the Lab card: the core verifies a pasted candidate, refuses the stub as the pinned build and starts nothing', async () => {
  await app.page.click('.nav-item[data-page="runtimeSection"]');
  await app.page.$eval('#runtimeLabCard', (card) => { card.hidden = false; card.scrollIntoView({ block: 'end' }); });
  await app.page.$eval('#runtimeCandidateManifest', (el, t) => { el.value = t; }, lab.manifest);
  await app.page.click('#runtimeCandidateForm button[type="submit"]');
  await waitFor(() => document.getElementById('runtimeCandidateStatus').textContent.endsWith('Preview only; runtime unchanged.'));
  assert.equal(await text('#runtimeCandidateStatus'),
    `Native SHA256 verified: cand (${fs.realpathSync(lab.executable)}). No runtime was launched. Preview only; runtime unchanged.`);

  await app.page.click('#runtimeLabInspect');
  await waitFor(() => document.getElementById('runtimeLabStatus').textContent.startsWith('Blocked: '));
  assert.match(await text('#runtimeLabStatus'), /^Blocked: .+\. Production unchanged\.$/);
  await app.screenshot('window_lab_card');
  assert.equal(fs.existsSync(`${lab.executable}.ran`), false, 'the candidate never ran');
  assert.equal(fs.existsSync(`${lab.pinned}.ran`), false, 'the stub in the pinned place never ran');
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
});
