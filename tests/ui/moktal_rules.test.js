'use strict';
// The Moktal candidate card's rules, without a window: the artifact texts and names, and the
// checks of the downloads report, the model preview, the resource snapshot and the load and
// unload answers.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const moktal = require('../../ui/moktal-candidate.js');

const artifact = (state, extra = {}) => Object.assign({ name: 'Inkling.moktal', expectedBytes: 8e9, observedBytes: null, state }, extra);

test('the artifact texts of each state', () => {
  const cases = [
    [artifact('not_materialized'), 'Not materialized · 8.00 GB expected · transfer progress unknown'],
    [artifact('partial', { observedBytes: 0 }), 'File opened · 8.00 GB expected · transfer progress unknown'],
    [artifact('partial'), 'File opened · 8.00 GB expected · transfer progress unknown'],
    [artifact('partial', { observedBytes: 4e9 }), '4.00 GB / 8.00 GB · 50% on disk'],
    [artifact('partial', { observedBytes: 7999999999 }), '8.00 GB / 8.00 GB · 99% on disk'],
    [artifact('size_matches_unverified'), '8.00 GB · file size matches; hash not verified here'],
    [artifact('size_mismatch', { observedBytes: 1e9 }), 'Size mismatch · 1.00 GB / 8.00 GB'],
    [artifact('size_mismatch'), 'Size mismatch · Unknown / 8.00 GB'],
  ];
  for (const [item, text] of cases) assert.equal(moktal.artifactText(item), text);
  for (const expectedBytes of [0, -1, 1.5, '8', null]) {
    assert.throws(() => moktal.artifactText(artifact('partial', { expectedBytes })), { message: 'Invalid artifact status' });
  }
  assert.throws(() => moktal.artifactText(artifact('hashed')), { message: 'Unknown artifact state' });
});

test('artifact names lose their model endings', () => {
  assert.deepEqual(['a.moktal', 'a.GGUF', 'a.moktal.gguf', 'a.gguf.moktal', 'a.bin', '', undefined].map(moktal.artifactName),
    ['a', 'a', 'a', 'a', 'a.bin', 'Model weights', 'Model weights']);
});

function report(extra = {}) {
  return Object.assign({
    activationAllowed: false, qualification: 'not_qualified', artifacts: [artifact('partial', { name: 'Inkling-2.moktal.gguf', observedBytes: 4e9 })],
    runtimeArchive: artifact('size_matches_unverified', { name: 'cuda.zip', expectedBytes: 1.2e9 }), runtimeStagingMarker: true,
  }, extra);
}

test('the downloads report: its rows and status, and the refused forms', () => {
  assert.deepEqual(moktal.downloadsView(report()), {
    rows: [{ name: 'Inkling-2', text: '4.00 GB / 8.00 GB · 50% on disk' }, { name: 'CUDA 12.9 runtime', text: '1.20 GB · file size matches; hash not verified here' }],
    status: 'Not qualified · active engine unchanged · staging marker present',
  });
  assert.equal(moktal.downloadsView(report({ runtimeStagingMarker: false })).status, 'Not qualified · active engine unchanged');
  for (const extra of [{ activationAllowed: true }, { activationAllowed: undefined }, { artifacts: [] }, { qualification: 'qualified' }, { runtimeArchive: null }, { runtimeStagingMarker: 'yes' }]) {
    assert.throws(() => moktal.downloadsView(report(extra)), { message: 'Unexpected candidate receipt' }, JSON.stringify(extra));
  }
});

test('the preview, the resources and the load and unload answers', () => {
  assert.equal(moktal.previewText(null), null);
  assert.equal(moktal.previewText({ activationAllowed: false, qualification: 'extension_only', format: 'Moktal', name: 'x.moktal', bytes: 2.5e9 }),
    'x.moktal · Moktal · 2.50 GB · extension only, not loaded');
  assert.throws(() => moktal.previewText({ activationAllowed: false, qualification: 'extension_only', format: 'ONNX', name: 'x' }), { message: 'Unexpected model preview' });
  const GiB = 2 ** 30;
  const resources = { activationAllowed: false, advisoryOnly: true, blockers: [], freeRamBytes: 40 * GiB, freeVramBytes: 15.5 * GiB, temperatureC: 41,
    nvme: true, freeDiskBytes: 300 * GiB, queueIdle: true };
  assert.equal(moktal.resourcesText(resources), 'RAM 40.0 GiB free · P100 VRAM 15.5 GiB free · 41 °C · NVMe confirmed · disk 300.0 GiB free · queue idle snapshot. ' +
    'Advisory only. No pilot-floor blockers; still not launch approval.');
  assert.equal(moktal.resourcesText(Object.assign({}, resources, { blockers: ['nvme_unconfirmed', 'runtime_unverified'], temperatureC: null, nvme: false, queueIdle: false, freeRamBytes: null })),
    'RAM Unknown free · P100 VRAM 15.5 GiB free · Unknown · NVMe unconfirmed · disk 300.0 GiB free · queue busy. Advisory only. Blockers: nvme_unconfirmed, runtime_unverified');
  assert.throws(() => moktal.resourcesText(Object.assign({}, resources, { advisoryOnly: false })), { message: 'Unexpected resource receipt' });
  assert.equal(moktal.loadedText({ status: 'loaded', modelId: 'Inkling-2', port: 8140, context: 57344 }), 'Inkling candidate loaded · Inkling-2 · port 8140 · context 57344');
  assert.throws(() => moktal.loadedText({ status: 'loading', modelId: 'x' }), { message: 'Unexpected load receipt' });
  assert.deepEqual([{ status: 'unloaded', wasCandidate: true }, { status: 'unloaded', wasCandidate: false }].map(moktal.unloadedText),
    ['Candidate unloaded. Press your usual Load to restore the previous model.', 'No candidate was loaded; active engine unchanged.']);
  assert.throws(() => moktal.unloadedText({ status: 'stopped' }), { message: 'Unexpected unload receipt' });
});
