'use strict';
// Page runs of the Discover models workspace against the fake shell: search, "Open repo", browse
// with the preselection, the MTP rule and the context probes, the download with its events, poll,
// stall note, cancel and failure, the token never stored, repository links and the keyboard.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { coreShell, settingsStorage, SETTINGS_KEY } = require('./support/fake_runtime');

const harness = fileHarness();
const GiB = 1024 ** 3;
const MiB = 1024 * 1024;
const REPO = 'unsloth/Qwen3.5-9B-GGUF';
const REVISION = 'a'.repeat(40);
const FOLDER = '/home/user/Downloads/Vellumo';
const shard = (n, size) => ({ path: `Q4_K_M/Qwen3.5-9B-Q4_K_M-0000${n}-of-00002.gguf`, sizeBytes: size });
const Q4_K_M = { quant: 'Q4_K_M', path: shard(1, 0).path, sizeBytes: 6 * GiB, files: [shard(1, 3 * GiB), shard(2, 3 * GiB)] };
const Q4_K_S = { quant: 'Q4_K_S', path: 'Qwen3.5-9B-Q4_K_S.gguf', sizeBytes: 5 * GiB, files: [{ path: 'Qwen3.5-9B-Q4_K_S.gguf', sizeBytes: 5 * GiB }] };
const Q8_0 = { quant: 'Q8_0', path: 'Qwen3.5-9B-Q8_0.gguf', sizeBytes: 10 * GiB, files: [{ path: 'Qwen3.5-9B-Q8_0.gguf', sizeBytes: 10 * GiB }] };
const MTP = { quant: 'Q8_0', path: 'MTP/Qwen3.5-9B-mtp-Q8_0.gguf', sizeBytes: 300 * MiB, files: [{ path: 'MTP/Qwen3.5-9B-mtp-Q8_0.gguf', sizeBytes: 300 * MiB }] };
const LISTING = { repo: REPO, revision: REVISION, variants: [Q8_0, Q4_K_S, Q4_K_M, MTP] };
const RESULTS = [
  { id: REPO, downloads: 1234567, likes: 890, gated: false },
  { id: 'meta-llama/Llama-3.3-8B-GGUF', downloads: 42, likes: 3, gated: true },
];
// 11.75 GiB free in all (VRAM beyond 512 MiB): a 10 GiB variant plus 2 GiB of headroom does not fit.
const HARDWARE = { ramTotalBytes: 32 * GiB, ramAvailableBytes: 10 * GiB, vramFreeBytes: 2.25 * GiB };
const MODEL = { path: `${FOLDER}/unsloth--Qwen3.5-9B-GGUF/aaaaaaaaaaaa/${Q4_K_M.path}`, name: 'Qwen3.5-9B-Q4_K_M-00001-of-00002.gguf', sizeBytes: 6 * GiB };
const CORE = {
  set_backend_config: {}, get_hardware_info: HARDWARE, preview_runtime_plan: {}, get_language_policy: { reasoning: 'auto', response: 'auto' },
  hf_default_folder: FOLDER, hf_search_models: RESULTS, hf_list_ggufs: LISTING, hf_get_gguf_context: 131072, hf_open_repo_page: null,
  hf_get_download_status: null, hf_cancel_download: true, hf_download_gguf: MODEL, hf_choose_folder: '/data/models',
};

async function hubPage(spec = {}) {
  const page = await harness.open({
    storage: settingsStorage(),
    shell: coreShell({}, { answers: Object.assign({}, CORE, spec.answers), errors: spec.errors, hold: spec.hold }),
  });
  await page.started();
  await page.page.click('[data-page="hubSection"]');
  await page.waitForText('#hfFolderText', FOLDER);
  return page;
}

const status = (page) => page.page.$eval('#hfStatus', (el) => [el.textContent, el.classList.contains('hf-error')]);
const rows = (page) => page.page.$$eval('#hfVariants .hf-variant', (list) => list.map((row) => ({
  quant: row.querySelector('.hf-quant').textContent,
  context: row.querySelector('.hf-context').textContent,
  facts: Array.from(row.querySelectorAll('.hf-facts span')).map((s) => s.textContent).join(' | '),
  warnings: Array.from(row.querySelectorAll('.hf-warning')).map((s) => s.textContent),
  selected: row.classList.contains('is-selected'),
})));
const buttonState = (page, text) => page.page.evaluate((t) => {
  const b = Array.from(document.querySelectorAll('#hubSection button')).find((el) => el.textContent === t);
  return { disabled: b.disabled, hidden: b.hidden };
}, text);
const clickButton = (page, text) => page.page.evaluate((t) => {
  Array.from(document.querySelectorAll('#hubSection button')).find((el) => el.textContent === t).click();
}, text);
const browse = async (page) => {
  await page.page.click('#hfResults .hf-row button');
  await page.waitFor(() => document.querySelector('#hfVariants .is-selected'));
};

test('search: only spaces sends nothing, Enter searches, rows and links; "Open repo" needs owner/name', async () => {
  const page = await hubPage({ hold: ['hf_search_models'] });
  await page.page.$eval('#hfSearchInput', (el) => { el.value = '   '; });
  await page.page.click('#hfSearchButton');
  assert.deepEqual(await status(page), ['Enter a model name.', true]);
  assert.equal((await page.callsOf('hf_search_models')).length, 0);

  await page.page.$eval('#hfSearchInput', (el) => { el.value = ' qwen '; });
  await page.page.focus('#hfSearchInput');
  await page.page.keyboard.press('Enter');
  assert.deepEqual(await status(page), ['Searching Hugging Face GGUF repositories…', false]);
  assert.equal(await page.page.$eval('#hfSearchButton', (b) => b.disabled), true);
  await page.shell('release', 'hf_search_models');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  assert.deepEqual(await status(page), ['Found 2 repositories. Click Browse GGUF to choose a quantization.', false]);
  assert.deepEqual((await page.callsOf('hf_search_models')).map((c) => c.args), [{ query: 'qwen', token: null }]);
  assert.deepEqual(await page.page.$$eval('#hfResults .hf-row', (list) => list.map((r) => [r.querySelector('.hf-row-title').textContent,
    r.querySelector('.hf-row-detail').textContent, r.querySelector('a').getAttribute('href'), r.querySelector('a').rel])), [
    [REPO, '1,234,567 downloads · 890 likes', `https://huggingface.co/${REPO}`, 'noopener noreferrer'],
    ['meta-llama/Llama-3.3-8B-GGUF', '42 downloads · 3 likes · Gated', 'https://huggingface.co/meta-llama/Llama-3.3-8B-GGUF', 'noopener noreferrer'],
  ]);
  assert.equal(await page.page.$eval('#hfSearchButton', (b) => b.disabled), false);
  await page.screenshot('discover-results');

  // The link opens through the shell and the page stays.
  const before = page.page.url();
  await page.page.click('#hfResults .hf-row a');
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'hf_open_repo_page'));
  assert.deepEqual((await page.callsOf('hf_open_repo_page')).map((c) => c.args), [{ repo: REPO }]);
  assert.equal(page.page.url(), before);

  await page.page.$eval('#hfSearchInput', (el) => { el.value = 'not a repo'; });
  await page.page.click('#hfOpenRepoButton');
  assert.deepEqual(await status(page), ['Enter a repo such as Qwen/Qwen3-8B-GGUF.', true]);
  await page.page.$eval('#hfSearchInput', (el, repo) => { el.value = `https://huggingface.co/${repo}/`; }, REPO);
  await page.page.click('#hfOpenRepoButton');
  await page.waitFor(() => document.querySelector('#hfVariants .is-selected'));
  assert.deepEqual((await page.callsOf('hf_list_ggufs')).map((c) => c.args), [{ repo: REPO, token: null }]);

  await page.shell('setAnswer', 'hf_search_models', []);
  await page.page.click('#hfSearchButton');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('No models'));
  assert.deepEqual(await status(page), ['No models found. Try a different search or enter a complete owner/repo ID.', true]);
  await page.shell('setError', 'hf_search_models', 'Hugging Face connection failed: offline');
  await page.page.click('#hfSearchButton');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Search failed'));
  assert.deepEqual(await status(page), ['Search failed: Hugging Face connection failed: offline', true]);
  page.assertClean();
});

test('browse: Q4_K_M preselected, the MTP warning, the memory warning and the context labels per probe', async () => {
  const page = await hubPage({ hold: ['hf_get_gguf_context'] });
  await page.page.click('#hfSearchButton');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  await browse(page);
  assert.deepEqual(await rows(page), [
    { quant: 'Q8_0', context: 'Context: Unknown', facts: '10.00 GiB | Context: Unknown | 1 file', warnings: ['Too large for currently available memory'], selected: false },
    { quant: 'Q4_K_S', context: 'Context: Unknown', facts: '5.00 GiB | Context: Unknown | 1 file', warnings: [], selected: false },
    { quant: 'Q4_K_M', context: 'Context: checking…', facts: '6.00 GiB | Context: checking… | 2 shards', warnings: [], selected: true },
    { quant: 'Q8_0', context: 'Context: Unknown', facts: '300.0 MiB | Context: Unknown | 1 file', warnings: ['MTP auxiliary only — cannot load as the primary model'], selected: false },
  ]);
  assert.deepEqual(await status(page), ['Selected Q4_K_M · 6.00 GiB · 2 split files. Click Download & select; then Load model to run.', false]);
  assert.equal(await page.text('#hubSection .hf-summary-text'), `${REPO} · 4 GGUF options`);
  assert.equal(await page.page.$eval('#hubSection .hf-summary a', (a) => [a.hidden, a.getAttribute('href')].join(' ')), `false https://huggingface.co/${REPO}`);
  assert.deepEqual((await page.callsOf('hf_get_gguf_context')).map((c) => c.args), [{ repo: REPO, revision: REVISION, filename: Q4_K_M.path, token: null }]);

  await page.shell('release', 'hf_get_gguf_context');
  await page.waitFor(() => document.querySelector('#hfVariants .is-selected .hf-context').textContent === 'Context: 128K tokens');
  assert.deepEqual((await rows(page)).map((r) => r.context), ['Context: ~128K tokens', 'Context: ~128K tokens', 'Context: 128K tokens', 'Context: ~128K tokens']);
  assert.equal(await page.text('#hubSection .hf-summary-text'), `${REPO} · 4 GGUF options · GGUF context 128K tokens (sample)`);
  await page.screenshot('discover-quantizations');

  // Another variant's own probe: 100000 is shown grouped; a null answer reads "Unknown".
  await page.shell('setAnswer', 'hf_get_gguf_context', 100000);
  await page.shell('release', 'hf_get_gguf_context');
  await page.page.click('#hfVariants .hf-variant[data-index="1"]');
  await page.waitFor(() => document.querySelector('#hfVariants [data-index="1"] .hf-context').textContent === 'Context: 100,000 tokens');
  await page.shell('setAnswer', 'hf_get_gguf_context', null);
  await page.page.click('#hfVariants .hf-variant[data-index="0"]');
  await page.waitFor(() => document.querySelector('#hfVariants [data-index="0"] .hf-context').textContent === 'Context: Unknown');
  // The MTP row selects nothing.
  await page.page.click('#hfVariants .hf-variant[data-index="3"]');
  assert.deepEqual(await status(page), ['This is an MTP auxiliary GGUF, not a standalone chat model. Choose the main GGUF outside the MTP/ folder.', true]);
  assert.deepEqual((await rows(page)).map((r) => r.selected), [true, false, false, false]);
  assert.equal((await page.callsOf('hf_get_gguf_context')).length, 3);
  page.assertClean();
});

test('an answer for an older listing is dropped; a repository of MTP files only selects nothing', async () => {
  const page = await hubPage({ hold: ['hf_get_gguf_context'] });
  await page.page.click('#hfSearchButton');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  await browse(page);
  await page.shell('setAnswer', 'hf_list_ggufs', { repo: 'meta-llama/Llama-3.3-8B-GGUF', revision: REVISION, variants: [MTP] });
  await page.page.click('#hfResults .hf-row:nth-child(2) button');
  await page.waitFor(() => document.querySelectorAll('#hfVariants .hf-variant').length === 1);
  await page.shell('release', 'hf_get_gguf_context');
  await page.waitFor(() => true);
  assert.deepEqual(await rows(page), [
    { quant: 'Q8_0', context: 'Context: Unknown', facts: '300.0 MiB | Context: Unknown | 1 file', warnings: ['MTP auxiliary only — cannot load as the primary model'], selected: false },
  ]);
  assert.deepEqual(await status(page), ['Only auxiliary MTP files were found. They cannot run alone; choose a repository with a main GGUF model.', true]);
  assert.equal(await page.text('#hubSection .hf-summary-text'), 'meta-llama/Llama-3.3-8B-GGUF · 1 GGUF options');
  assert.equal(await page.page.$eval('#hubSection .hf-download .primary-button', (b) => b.disabled), true);
  await page.shell('setAnswer', 'hf_list_ggufs', { repo: REPO, revision: REVISION, variants: [] });
  await page.page.click('#hfResults .hf-row button');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('No complete'));
  await page.shell('setError', 'hf_list_ggufs', 'Invalid Hugging Face repository ID');
  await page.page.click('#hfResults .hf-row button');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Cannot browse'));
  assert.deepEqual(await status(page), [`Cannot browse ${REPO}: Invalid Hugging Face repository ID`, true]);
  page.assertClean();
});

test('download: busy state, events and poll feed one display, the stall note, the token never stored, the model selected', async () => {
  const page = await hubPage({ hold: ['hf_download_gguf'] });
  await page.page.click('#hfSearchButton');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  await browse(page);
  await page.page.type('#hfTokenInput', ' hf_secretToken123 ');
  // A search started before the download and ending during it leaves "Search" disabled.
  await page.shell('hold', 'hf_search_models');
  await page.page.click('#hfSearchButton');
  await clickButton(page, 'Download & select');
  await page.shell('release', 'hf_search_models');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Found'));
  const progress = () => page.page.evaluate(() => ['.hf-progress-file', '.hf-progress-percent', '.hf-progress-details']
    .map((s) => document.querySelector(`#hubSection ${s}`).textContent).concat(document.querySelector('#hubSection .progress-bar').style.width));
  assert.deepEqual(await progress(), [Q4_K_M.path, '0%', '6.00 GiB total', '0%']);
  for (const [text, state] of [['Search', true], ['Open repo', true], ['Change folder', true], ['Cancel download', false], ['Download & select', true]]) {
    const b = await buttonState(page, text);
    assert.equal(text === 'Cancel download' ? b.hidden : b.disabled, state, text);
  }
  assert.deepEqual((await page.callsOf('hf_download_gguf')).map((c) => c.args),
    [{ repo: REPO, filename: Q4_K_M.path, folder: FOLDER, token: 'hf_secretToken123' }]);

  await page.emit('hf-download-progress', { status: 'metadata', file: '', downloadedBytes: 0, totalBytes: 0, speedBytesPerSecond: 0, message: '' });
  assert.deepEqual(await progress(), [`${Q4_K_M.path} · Checking repository metadata`, '0%', 'Checking repository metadata', '0%']);
  await page.emit('hf-download-progress', { status: 'download', file: shard(1).path, downloadedBytes: 1.5 * GiB, totalBytes: 6 * GiB, speedBytesPerSecond: 25 * MiB, message: '' });
  assert.deepEqual(await progress(), [`${shard(1).path} · Downloading`, '25%', '1.50 GiB / 6.00 GiB · 25.0 MiB/s · ETA 4m', '25%']);
  await page.page.$eval('#hubSection .hf-download', (el) => el.scrollIntoView({ block: 'end' }));
  await page.screenshot('discover-downloading');

  // The poll asks once a second and shows the same display; no new bytes for 15 s adds the note.
  const stalled = { status: 'waiting', file: shard(2).path, downloadedBytes: 1.5 * GiB, totalBytes: 6 * GiB, speedBytesPerSecond: 0, message: '' };
  await page.shell('setAnswer', 'hf_get_download_status', stalled);
  await page.advance(14000);
  await page.waitFor(() => window.__fakeShell.calls.filter((c) => c.command === 'hf_get_download_status').length === 14);
  assert.equal((await progress())[2], '1.50 GiB / 6.00 GiB');
  await page.advance(1000);
  await page.waitFor(() => document.querySelector('#hubSection .hf-progress-details').textContent.includes('No new bytes'));
  assert.deepEqual(await progress(), [`${shard(2).path} · Waiting for network data`, '25%', '1.50 GiB / 6.00 GiB · No new bytes for 15s', '25%']);

  // Enter in the search field sends nothing while "Search" is disabled.
  await page.page.focus('#hfSearchInput');
  await page.page.keyboard.press('Enter');
  assert.equal((await page.callsOf('hf_search_models')).length, 2, 'the disabled search sends nothing');

  await page.shell('release', 'hf_download_gguf');
  await page.waitFor(() => document.getElementById('modelsSection').classList.contains('is-active'));
  assert.equal(await page.text('#modelName'), MODEL.name);
  await page.emit('hf-download-progress', { status: 'download', file: shard(2).path, downloadedBytes: 10, totalBytes: 20, speedBytesPerSecond: 1, message: '' });
  assert.deepEqual(await progress(), [`${shard(2).path} · Waiting for network data`, '100%', '1.50 GiB / 6.00 GiB · No new bytes for 15s', '100%']);
  assert.deepEqual(await status(page), [`Downloaded and selected: ${MODEL.name}. Open the Models workspace to start inference.`, false]);
  const polls = (await page.callsOf('hf_get_download_status')).length;
  await page.advance(3000);
  assert.equal((await page.callsOf('hf_get_download_status')).length, polls, 'the poll ended with the download');
  const record = JSON.parse(await page.storage(SETTINGS_KEY));
  assert.equal(record.selectedModelPath, MODEL.path);
  assert.equal(record.backendMode, 'local');
  assert.equal(record.hfDownloadFolder, FOLDER);
  const everything = await page.page.evaluate(() => JSON.stringify(Object.assign({}, localStorage)) + JSON.stringify(Object.assign({}, sessionStorage)));
  assert.equal(everything.includes('hf_secretToken123'), false);
  page.assertClean();
});

test('cancel and a failed download: the resume text, the folder choice; errors keep the workspace usable', async () => {
  const page = await hubPage({ hold: ['hf_download_gguf'], answers: { hf_get_download_status: null } });
  await page.page.click('#hfSearchButton');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  await browse(page);
  await clickButton(page, 'Download & select');
  await clickButton(page, 'Cancel download');
  await page.waitFor(() => document.getElementById('hfStatus').textContent === 'Cancelling download…');
  assert.equal((await page.callsOf('hf_cancel_download')).length, 1);
  await page.shell('setError', 'hf_download_gguf', 'Download cancelled. Partial files retained for resume.');
  await page.shell('release', 'hf_download_gguf');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Download:'));
  assert.deepEqual(await status(page), ['Download: Download cancelled. Partial files retained for resume. Click Download again to resume.', true]);
  assert.deepEqual(await buttonState(page, 'Download & select'), { disabled: false, hidden: false });
  assert.deepEqual(await buttonState(page, 'Cancel download'), { disabled: false, hidden: true });
  assert.equal(await page.page.$eval('#hfSearchButton', (b) => b.disabled), false);
  await page.page.$eval('#hubSection .hf-download', (el) => el.scrollIntoView({ block: 'end' }));
  await page.screenshot('discover-error');

  await clickButton(page, 'Change folder');
  await page.waitForText('#hfFolderText', '/data/models');
  assert.equal(JSON.parse(await page.storage(SETTINGS_KEY)).hfDownloadFolder, '/data/models');
  await page.shell('setError', 'hf_choose_folder', 'dialog failed');
  await clickButton(page, 'Change folder');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Cannot choose'));
  assert.deepEqual(await status(page), ['Cannot choose download folder: dialog failed', true]);
  page.assertClean();
});

test('the keyboard: Browse GGUF, the variant rows and "Download & select" by Tab, Enter and Space', async () => {
  const page = await hubPage({ hold: ['hf_download_gguf'] });
  await page.page.focus('#hfSearchInput');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.querySelectorAll('#hfResults .hf-row').length === 2);
  await page.page.focus('#hfResults .hf-row a');
  await page.page.keyboard.press('Tab');
  assert.equal(await page.page.evaluate(() => document.activeElement.textContent), 'Browse GGUF');
  await page.page.keyboard.press('Space');
  await page.waitFor(() => document.querySelector('#hfVariants .is-selected'));
  await page.page.focus('#hfVariants .hf-variant[data-index="0"]');
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => document.querySelector('#hfVariants [data-index="1"]').classList.contains('is-selected'));
  await page.page.keyboard.press('Tab');
  await page.page.keyboard.press('Space');
  await page.waitFor(() => document.querySelector('#hfVariants [data-index="2"]').classList.contains('is-selected'));
  await page.page.focus('#hubSection .hf-download .primary-button');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => window.__fakeShell.heldCount('hf_download_gguf') === 1);
  assert.equal((await page.callsOf('hf_download_gguf'))[0].args.filename, Q4_K_M.path);
  page.assertClean();
});

test('without the shell the repository links are plain links and the workspace reports the missing core', async () => {
  const page = await harness.open({ shell: null, storage: settingsStorage() });
  await page.page.click('[data-page="hubSection"]');
  await page.waitFor(() => document.getElementById('hfStatus').textContent.startsWith('Cannot initialize'));
  assert.match(await page.text('#hfStatus'), /^Cannot initialize Hugging Face: Desktop runtime unavailable/);
  assert.equal(await page.page.$eval('#hubSection .hf-explore', (a) => [a.getAttribute('href'), a.target, a.rel].join(' ')),
    'https://huggingface.co/models?library=gguf _blank noopener noreferrer');
  page.dropFailedLoads();
  page.assertClean();
});
