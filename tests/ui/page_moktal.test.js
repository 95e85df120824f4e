'use strict';
// Page runs of the Moktal candidate card in Runtime & performance: opening it by keyboard runs the
// downloads check and reads the auto-load setting, the refused reports, the partial downloads, a
// cancelled file dialog, a declined load, the resources line and a failing auto-load write.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage } = require('./support/fake_runtime');

const harness = fileHarness();
const DOWNLOADS = {
  activationAllowed: false, qualification: 'not_qualified',
  artifacts: [
    { name: 'Inkling-2-Mini.moktal.gguf', expectedBytes: 8e9, observedBytes: 0, state: 'partial' },
    { name: 'Inkling-2-Mini-experts.gguf', expectedBytes: 6e9, observedBytes: 3e9, state: 'partial' },
  ],
  runtimeArchive: { name: 'moktal-all-cuda12.9.zip', expectedBytes: 1.2e9, observedBytes: 1.2e9, state: 'size_matches_unverified' },
  runtimeStagingMarker: false,
};

async function runtimePage(spec) {
  const page = await harness.open({
    storage: settingsStorage(),
    shell: coreShell({}, { answers: Object.assign({ get_hardware_info: {}, get_vl_config: {}, get_language_policy: {}, brambledex_runtime_status: { phase: 'not_selected' } }, spec.answers), errors: spec.errors }),
  });
  await page.started();
  await page.page.click('[data-page="runtimeSection"]');
  return page;
}
const rows = (page) => page.page.$$eval('#moktalArtifacts li', (items) => items.map((i) => [i.querySelector('strong').textContent, i.textContent]));

test('opening the card by keyboard: the downloads rows and the auto-load setting', async () => {
  const page = await runtimePage({ answers: { inspect_moktal_downloads: DOWNLOADS, get_autoload_saved_model: { enabled: false }, preview_moktal_model_file: null,
    inspect_moktal_resources: { activationAllowed: false, advisoryOnly: true, blockers: ['nvme_unconfirmed'], freeRamBytes: 40 * 2 ** 30, freeVramBytes: 15 * 2 ** 30,
      temperatureC: 44, nvme: false, freeDiskBytes: 200 * 2 ** 30, queueIdle: true } },
  errors: { set_autoload_saved_model: 'Settings lock failed' } });
  await page.page.focus('#moktalCandidatePanel summary');
  await page.page.keyboard.press('Enter');
  await page.waitForText('#moktalStatus', 'Not qualified · active engine unchanged');
  assert.deepEqual(await rows(page), [
    ['Inkling-2-Mini', 'Inkling-2-Mini · File opened · 8.00 GB expected · transfer progress unknown'],
    ['Inkling-2-Mini-experts', 'Inkling-2-Mini-experts · 3.00 GB / 6.00 GB · 50% on disk'],
    ['CUDA 12.9 runtime', 'CUDA 12.9 runtime · 1.20 GB · file size matches; hash not verified here'],
  ]);
  await page.waitFor(() => document.getElementById('moktalAutoloadInput').checked === false);
  assert.equal((await page.callsOf('get_autoload_saved_model')).length, 1);

  // A cancelled file dialog changes nothing.
  await page.page.click('#moktalPreviewButton');
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'preview_moktal_model_file') && !document.getElementById('moktalPreviewButton').disabled);
  assert.equal(await page.page.$eval('#moktalPreview', (el) => el.hidden), true);

  // A declined confirmation sends no command.
  await page.page.evaluate(() => { window.confirm = () => false; });
  await page.page.click('#moktalLoadButton');
  await page.page.click('#moktalLoadLongButton');
  assert.equal((await page.calls()).filter((c) => /^load_moktal/.test(c.command)).length, 0);

  await page.page.click('#moktalResourcesButton');
  await page.waitForText('#moktalResources', 'RAM 40.0 GiB free · P100 VRAM 15.0 GiB free · 44 °C · NVMe unconfirmed · disk 200.0 GiB free · queue idle snapshot. Advisory only. Blockers: nvme_unconfirmed');

  // A failing write leaves the box as the user set it.
  await page.page.click('#moktalAutoloadInput');
  await page.waitForText('#moktalLoadStatus', 'Auto-load setting unavailable: Settings lock failed');
  assert.equal(await page.page.$eval('#moktalAutoloadInput', (el) => el.checked), true);
  const [write] = await page.callsOf('set_autoload_saved_model');
  assert.deepEqual(write.args, { enabled: true });
  await page.page.evaluate(() => document.getElementById('moktalCandidatePanel').scrollIntoView());
  await page.screenshot('moktal-card-open');
  page.assertClean();
});

test('refused downloads reports, and a confirmed load with its answer', async () => {
  for (const report of [Object.assign({}, DOWNLOADS, { activationAllowed: true }), Object.assign({}, DOWNLOADS, { artifacts: [] })]) {
    const page = await runtimePage({ answers: { inspect_moktal_downloads: report, get_autoload_saved_model: { enabled: true } } });
    await page.page.click('#moktalCandidatePanel summary');
    await page.waitForText('#moktalStatus', 'Candidate status unavailable: Unexpected candidate receipt');
    assert.equal(await page.page.$eval('#moktalArtifacts', (el) => el.hidden), true);
    page.assertClean();
  }
  const page = await runtimePage({ answers: { inspect_moktal_downloads: DOWNLOADS, get_autoload_saved_model: { enabled: true },
    load_moktal_candidate_long: { status: 'loaded', modelId: 'Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1', port: 8140, context: 131072 } } });
  await page.page.click('#moktalCandidatePanel summary');
  await page.page.evaluate(() => { window.confirm = () => true; });
  await page.page.click('#moktalLoadLongButton');
  await page.waitForText('#moktalLoadStatus', 'Inkling candidate loaded · Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1 · port 8140 · context 131072');
  page.assertClean();
});
