'use strict';
// The pure rules of the Discover models workspace, loaded from ui/huggingface.js without a
// window: size and context texts, repository ids, the auxiliary rule, the preselection, the
// memory warning, the context labels and the progress display.
const test = require('node:test');
const assert = require('node:assert/strict');
const hf = require('../../ui/huggingface.js');

const GIB = 1073741824;
const MIB = 1048576;

test('size and context texts', () => {
  const sizes = [[undefined, '0.0 MiB'], ['12', '0.0 MiB'], [0, '0.0 MiB'], [MIB * 1.5, '1.5 MiB'], [GIB - 1, '1024.0 MiB'], [GIB, '1.00 GiB'], [4.68 * GIB, '4.68 GiB']];
  for (const [bytes, text] of sizes) assert.equal(hf.sizeText(bytes), text, String(bytes));
  const contexts = [[131072, '128K tokens'], [100000, '100,000 tokens'], [4096, '4K tokens'], [1048576, '1,024K tokens'],
    [0, 'Unknown'], [-1024, 'Unknown'], [1.5, 'Unknown'], ['8192', 'Unknown'], [null, 'Unknown'], [2 ** 53, 'Unknown']];
  for (const [tokens, text] of contexts) assert.equal(hf.contextText(tokens), text, String(tokens));
});

test('repository ids: links only for owner/name of the allowed characters, "Open repo" strips the Hub address', () => {
  const ids = [['Qwen/Qwen3-8B-GGUF', true], ['a.b/c_d-1', true], ['owner', false], ['a/b/c', false], ['/name', false],
    ['owner/', false], ['./name', false], ['owner/..', false], ['own er/name', false], ['ownér/name', false], [42, false]];
  for (const [id, valid] of ids) assert.equal(hf.isValidRepoId(id), valid, String(id));
  assert.equal(hf.repoPageUrl('Qwen/Qwen3-8B-GGUF'), 'https://huggingface.co/Qwen/Qwen3-8B-GGUF');
  const typed = [['  unsloth/Qwen3-GGUF ', 'unsloth/Qwen3-GGUF'], ['https://huggingface.co/unsloth/Qwen3-GGUF/', 'unsloth/Qwen3-GGUF'],
    ['https://huggingface.co/unsloth/Qwen3-GGUF//', null], ['Qwen3.5', null], ['http://huggingface.co/a/b', null], ['', null]];
  for (const [text, repo] of typed) assert.equal(hf.repoFromInput(text), repo, text);
});

test('auxiliary MTP variants and the preselection: Q4_K_M, else Q4_K_S, else the first main variant', () => {
  const aux = [['MTP/model-Q4_K_M.gguf', true], ['sub/mtp/x.gguf', true], ['Mtp/x.gguf', true], ['a/mtp-head.GGUF', true],
    ['mtp_head.gguf', true], ['mtp-head.bin', false], ['notmtp/x.gguf', false], ['model-mtp.gguf', false], ['x-MTP.gguf', false]];
  for (const [path, auxiliary] of aux) assert.equal(hf.isAuxiliaryVariant({ path }), auxiliary, path);
  const v = (quant, path = `${quant}.gguf`) => ({ quant, path });
  const cases = [
    [[v('Q8_0'), v('Q4_K_S'), v('Q4_K_M')], 2],
    [[v('Q8_0'), v('Q4_K_S')], 1],
    [[v('Q4_K_M', 'MTP/q.gguf'), v('Q8_0'), v('Q4_K_S')], 2],
    [[v('Q4_K_M', 'MTP/a.gguf'), v('Q5_K_M'), v('Q6_K')], 1],
    [[v('Q4_K_M', 'MTP/a.gguf'), v('Q8_0', 'mtp-b.gguf')], -1],
    [[], -1],
  ];
  for (const [variants, index] of cases) assert.equal(hf.preferredVariantIndex(variants), index, JSON.stringify(variants));
});

test('the memory warning: size plus 2 GiB above RAM free plus VRAM free beyond 512 MiB', () => {
  const hardware = { ramAvailableBytes: 8 * GIB, vramFreeBytes: 4 * GIB };
  assert.equal(hf.freeMemoryBytes(hardware), 11.5 * GIB);
  assert.equal(hf.freeMemoryBytes({ vramFreeBytes: 100 * MIB }), 0);
  const cases = [[9.5 * GIB, hardware, false], [9.5 * GIB + 1, hardware, true], [100 * GIB, null, false], [100 * GIB, {}, false],
    [1, { ramAvailableBytes: GIB }, true]];
  for (const [size, hw, large] of cases) assert.equal(hf.tooLargeForMemory(size, hw), large, `${size} ${JSON.stringify(hw)}`);
});

test('context labels: own value, read without one, the repository estimate, checking, unknown; the summary', () => {
  const own = 'Native context from this GGUF file metadata; runtime context may be smaller.';
  const none = 'This GGUF did not expose a readable context length.';
  const estimate = 'Repository estimate from another GGUF quantization. Select this variant to verify its own context.';
  const unread = 'Native context could not be read from GGUF metadata.';
  const cases = [
    [{ cached: true, value: 131072, repoContext: 131072 }, 'Context: 128K tokens', own],
    [{ cached: true, value: null, repoContext: 131072 }, 'Context: Unknown', none],
    [{ cached: false, pending: true, repoContext: 131072 }, 'Context: ~128K tokens', estimate],
    [{ cached: false, pending: true, repoContext: null }, 'Context: checking…', unread],
    [{ cached: false, pending: false, repoContext: null }, 'Context: Unknown', unread],
  ];
  for (const [probe, text, title] of cases) assert.deepEqual(hf.contextLabel(probe), { text, title }, JSON.stringify(probe));
  assert.equal(hf.summaryText('o/n', 3, null), 'o/n · 3 GGUF options');
  assert.equal(hf.summaryText('o/n', 3, 100000), 'o/n · 3 GGUF options · GGUF context 100,000 tokens (sample)');
});

test('search rows, the selection status and the token', () => {
  assert.equal(hf.searchResultDetail({ downloads: 1234567, likes: 89 }), '1,234,567 downloads · 89 likes');
  assert.equal(hf.searchResultDetail({ downloads: 'x', gated: true }), '0 downloads · 0 likes · Gated');
  assert.equal(hf.selectedText({ quant: 'Q4_K_M', sizeBytes: 5 * GIB, files: [{}, {}] }),
    'Selected Q4_K_M · 5.00 GiB · 2 split files. Click Download & select; then Load model to run.');
  assert.equal(hf.selectedText({ quant: 'Q8_0', sizeBytes: 300 * MIB, files: [{}] }),
    'Selected Q8_0 · 300.0 MiB. Click Download & select; then Load model to run.');
  assert.deepEqual(['  hf_abc ', '   ', '', undefined].map(hf.tokenValue), ['hf_abc', null, null, null]);
});

test('progress: percent, stage, speed, ETA and the stalled note', () => {
  assert.deepEqual([59, 60, 61, 3599, 3600, 3661, 7322].map(hf.etaText), ['1m', '1m', '2m', '60m', '1h 0m', '1h 1m', '2h 2m']);
  assert.deepEqual(['download', 'retrying', 'cancelled', 'odd', '', undefined].map(hf.stageText),
    ['Downloading', 'Connection interrupted — retrying from saved bytes', 'Download cancelled', 'odd', 'Working', 'Working']);
  const watch = { lastBytes: 0, lastMoveAt: 0, now: 20000, file: 'q-00001-of-00002.gguf' };
  // [report, watch changes, percent, file line, details, lastMoveAt]
  const cases = [
    [{ status: 'metadata', totalBytes: 0 }, {}, 0, 'q-00001-of-00002.gguf · Checking repository metadata', 'Checking repository metadata', 0],
    [{ status: 'download', file: 'b.gguf', downloadedBytes: 512 * MIB, totalBytes: GIB, speedBytesPerSecond: 8 * MIB }, {}, 50,
      'b.gguf · Downloading', '512.0 MiB / 1.00 GiB · 8.0 MiB/s · ETA 2m', 20000],
    [{ status: 'download', downloadedBytes: 10, totalBytes: 3, speedBytesPerSecond: 0 }, {}, 100, 'q-00001-of-00002.gguf · Downloading', '0.0 MiB / 0.0 MiB', 20000],
    [{ status: 'waiting', downloadedBytes: 100, totalBytes: 1000 }, { lastBytes: 100, lastMoveAt: 5000 }, 10,
      'q-00001-of-00002.gguf · Waiting for network data', '0.0 MiB / 0.0 MiB · No new bytes for 15s', 5000],
    [{ status: 'waiting', downloadedBytes: 100, totalBytes: 1000 }, { lastBytes: 100, lastMoveAt: 5001 }, 10,
      'q-00001-of-00002.gguf · Waiting for network data', '0.0 MiB / 0.0 MiB', 5001],
    [{ status: 'verifying', downloadedBytes: 100, totalBytes: 1000 }, { lastBytes: 100, lastMoveAt: 0 }, 10,
      'q-00001-of-00002.gguf · Verifying GGUF files', '0.0 MiB / 0.0 MiB', 0],
  ];
  for (const [report, change, percent, fileLine, details, lastMoveAt] of cases) {
    const view = hf.progressView(report, Object.assign({}, watch, change));
    assert.deepEqual(view, { percent, fileLine, details, lastBytes: report.downloadedBytes || 0, lastMoveAt }, JSON.stringify(report));
  }
});
