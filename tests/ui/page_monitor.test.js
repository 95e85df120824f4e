'use strict';
// Page runs of the live inference monitor in the model card: a request followed from prefill to
// completion through the events and the monitor's own feed, when the feed polls, the version
// fields, the BrambleDex slot view, unchanged fields left alone, and the details by keyboard.
const { beforeEach, test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness, VIRTUAL_START_MS } = require('./support/page');
const { coreShell } = require('./support/fake_runtime');
const { sendJson } = require('./support/fake_api');

const harness = fileHarness();
const LOGS = '/v1/vellumo/logs';
beforeEach(() => harness.api.reset(harness.origin));

const MODEL = { path: 'C:\\Models\\Qwen3-30B-A3B-Q4_K_M.gguf', name: 'Qwen3-30B-A3B-Q4_K_M.gguf', sizeBytes: 18 * 1024 ** 3 };

function entry(id, extra = {}) {
  return Object.assign({ id, timestampMs: VIRTUAL_START_MS - 5000 + id * 1000, requestId: 'req-1', level: 'info', stage: 'request', message: 'POST /v1/chat/completions', model: 'qwen3-30b' }, extra);
}

const PREFILL = entry(2, { level: 'running', stage: 'prefill', message: 'Prompt processing', metrics: { prefillProgressPercent: 42.5, prefillProcessedTokens: 8704, prefillTokensPerSecond: 612.4, prefillEtaSeconds: 19, contextPromptTokens: 20480, maxOutputTokens: 4096 } });
const GENERATING = entry(3, { level: 'running', stage: 'generation', message: 'Streaming', ttftMs: 4100, metrics: { prefillProgressPercent: 100, completionTokens: 256, completionTokensPerSecond: 24.06, maxOutputTokens: 4096, streamedOutputChars: 1000 } });
const COMPLETED = entry(4, { level: 'success', stage: 'response', message: 'Completed', elapsedMs: 9500, ttftMs: 4100, metrics: { completionTokens: 512, completionTokensPerSecond: 25.11, maxOutputTokens: 4096 } });

async function modelsPage(info = {}, spec = {}) {
  const page = await harness.open({ shell: coreShell(Object.assign({ modelReady: true, selectedModel: MODEL, runningModel: MODEL }, info), spec) });
  await page.started();
  await page.page.click('[data-page="modelsSection"]');
  return page;
}

const card = (page) => page.page.evaluate(() => ({
  stage: document.getElementById('monitorStage').textContent,
  caption: document.getElementById('monitorCaption').textContent,
  stats: ['monitorPrefill', 'monitorOutput', 'monitorSpeed'].map((id) => document.getElementById(id).textContent),
  meter: [document.getElementById('monitorMeter').getAttribute('aria-valuenow'), document.getElementById('monitorMeter').getAttribute('aria-valuetext')],
  style: ['is-running', 'is-done', 'is-failed'].filter((c) => document.getElementById('liveMonitor').classList.contains(c)),
}));
async function until(check) {
  for (let i = 0; i < 250 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.ok(check(), 'timed out');
}

const feedRequests = () => harness.api.requestsTo(LOGS).filter((r) => r.query.get('limit') === '30');

test('a request from prefill to completion, from the log events and then the monitor feed', async () => {
  const page = await modelsPage();
  assert.deepEqual(await card(page), { stage: 'Idle', caption: 'Model ready · waiting for requests', stats: ['Prefill —', 'Output —', '—'], meter: [null, 'No measurable progress yet'], style: [] });
  await page.emit('inference-log', entry(1));
  await page.emit('inference-log', PREFILL);
  await page.advance(1000);
  assert.deepEqual(await card(page), {
    stage: 'Prefill', caption: 'Prefill 42.5% · 8,704 tokens evaluated', stats: ['Prefill 42.5%', 'Output —', '612.4 tok/s'],
    meter: ['42.5', 'Engine-reported prompt processing: 42.5%'], style: ['is-running'],
  });
  await page.page.click('#monitorDetailsButton');
  assert.equal(await page.text('#monitorEta'), '≈19 s');
  assert.equal(await page.text('#monitorPromptTokens'), '20,480 / 65,536 (31.3%)');
  await page.screenshot('monitor-prefill');

  // The feed's entries win over the log store once it answers.
  harness.api.route('GET', LOGS, (req, res) => sendJson(res, 200, [entry(1), PREFILL, GENERATING]));
  await page.advance(2000);
  await page.waitFor(() => document.getElementById('monitorStage').textContent === 'Generating');
  assert.deepEqual(await card(page), {
    stage: 'Generating', caption: 'Streaming response', stats: ['Prefill 100.0%', 'Output 256 tok', '24.1 tok/s'],
    meter: ['6.3', 'output token limit used: 6.3%. Not response completion.'], style: ['is-running'],
  });
  await page.screenshot('monitor-generating');
  harness.api.route('GET', LOGS, (req, res) => sendJson(res, 200, [entry(1), PREFILL, GENERATING, COMPLETED]));
  await page.advance(2000);
  await page.waitFor(() => document.getElementById('monitorStage').textContent === 'Completed');
  assert.deepEqual(await card(page), {
    stage: 'Completed', caption: 'Response finished', stats: ['Prefill 100.0%', 'Output 512 tok', '25.1 tok/s'],
    meter: ['12.5', 'output token limit used: 12.5%. Not response completion.'], style: ['is-done'],
  });
  assert.equal(await page.text('#monitorElapsed'), '9.5 s');
  await page.screenshot('monitor-completed');
  assert.ok(feedRequests().length >= 2);
  // A failing feed keeps the last snapshot.
  harness.api.route('GET', LOGS, (req, res) => sendJson(res, 500, { error: { message: 'down' } }));
  const asked = feedRequests().length;
  await page.advance(2000);
  await until(() => feedRequests().length > asked);
  await page.page.waitForFunction(() => !state.monitorFetchInFlight);
  await page.advance(1000);
  assert.equal(await page.text('#monitorStage'), 'Completed');
  page.dropFailedLoads();
  page.assertClean();
});

// The core logs the engine's last progress report of a streamed answer after its final entry.
test('a progress report after the final entry leaves the request completed, on the card and in Activity', async () => {
  const page = await modelsPage();
  const lastReport = entry(5, { level: 'running', stage: 'generation', message: 'Engine generation: 512 tokens, 25.1 tok/s', metrics: { completionTokens: 512, completionTokensPerSecond: 25.1, completionRateEstimated: true } });
  for (const event of [entry(1), PREFILL, GENERATING, COMPLETED, lastReport]) await page.emit('inference-log', event);
  await page.advance(1000);
  assert.deepEqual(await card(page), {
    stage: 'Completed', caption: 'Response finished', stats: ['Prefill 42.5%', 'Output 512 tok', '≈25.1 tok/s'],
    meter: ['12.5', 'output token limit used: 12.5%. Not response completion.'], style: ['is-done'],
  });
  await page.page.click('[data-page="logsSection"]');
  await page.advance(300);
  assert.equal(await page.text('#logActiveCount'), '0 active');
  assert.equal(await page.text('#requestStrip .strip-state'), 'Completed');
  assert.equal(await page.text('#logList .log-group-head .log-stage'), 'response');
  page.assertClean();
});

test('the feed polls only while the Models or Runtime workspace is shown and the page visible', async () => {
  const page = await harness.open({ shell: coreShell({ modelReady: true }) });
  await page.started();
  await page.advance(4000);
  assert.equal(feedRequests().length, 0);
  await page.page.click('[data-page="runtimeSection"]');
  await page.page.waitForFunction(() => !state.monitorFetchInFlight);
  assert.equal(feedRequests().length, 1);
  assert.deepEqual(Object.fromEntries(feedRequests()[0].query), { limit: '30' });
  await page.advance(2000);
  await page.page.waitForFunction(() => !state.monitorFetchInFlight);
  assert.equal(feedRequests().length, 2);
  await page.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  });
  await page.advance(6000);
  assert.equal(feedRequests().length, 2);
  page.assertClean();
});

test('the version fields keep their text until the runtime info arrives, and the version until it has one', async () => {
  const page = await harness.open({ shell: coreShell({ buildRevision: 'b10470' }, { hold: ['get_runtime_info'] }) });
  await page.waitForText('#appVersionText', 'v0.7.034');
  const fields = () => page.page.evaluate(() => ['appVersionText', 'runtimeAppVersion', 'runtimeEngineVersion', 'runtimeBuildRevision'].map((id) => document.getElementById(id).textContent));
  await page.advance(2000);
  assert.deepEqual(await fields(), ['v0.7.034', 'v—', '—', '—']);
  await page.shell('release', 'get_runtime_info');
  await page.started();
  assert.deepEqual(await fields(), ['v0.7.034', 'v0.7.034', 'llama.cpp · detected', 'b10470']);
  page.assertClean();

  const unversioned = await harness.open({ shell: coreShell({ appVersion: null, llamaServerFound: false }, { errors: { get_app_version: 'version lookup failed' } }) });
  await unversioned.started();
  await unversioned.advance(1000);
  assert.deepEqual(await unversioned.page.evaluate(() => ['appVersionText', 'runtimeAppVersion', 'runtimeEngineVersion', 'runtimeBuildRevision'].map((id) => document.getElementById(id).textContent)),
    ['v—', 'v—', 'llama.cpp · not installed', 'Not embedded']);
  unversioned.assertClean();
});

test('BrambleDex with four slots: the slot strip, and a completed request kept when the telemetry is lost', async () => {
  const row = (id, phase, extra = {}) => Object.assign({ id, phase, is_processing: false, prompt: 0, processed: 0, prefill_rate: null, generated: 0, max_new: 0, decode_rate: null, decode_estimated: false }, extra);
  const rows = [row(0, 'generation', { is_processing: true, generated: 120, max_new: 600, decode_rate: 11.5 }), row(1, 'idle'), row(2, 'idle'), row(3, 'idle')];
  const info = { backend: { mode: 'brambledex', baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab' }, engineName: 'BrambleDex', modelReady: true };
  const page = await harness.open({ shell: coreShell(info, { answers: { brambledex_live_slots: rows } }) });
  await page.started();
  await page.page.evaluate(() => {
    state.brambledexBatchSlots = 4;
    state.brambledexPhase = 'ready';
  });
  await page.page.click('[data-page="modelsSection"]');
  await page.advance(1000);
  await page.waitFor(() => document.querySelectorAll('#monitorSlots .live-slot').length === 4);
  assert.deepEqual(await card(page), {
    stage: 'Generating', caption: '1 / 4 active · Slot 1', stats: ['Prefill —', 'Output 120 tok', '11.5 tok/s'],
    meter: ['20', 'Native slot output token-limit usage, not completion'], style: ['is-running'],
  });
  assert.deepEqual(await page.page.$$eval('#monitorSlots .live-slot', (els) => els.map((e) => [e.textContent, e.dataset.active])), [
    ['SLOT 1GeneratingOutput 120 / 600 · 11.5 tok/s', 'true'], ['SLOT 2Idle', 'false'], ['SLOT 3Idle', 'false'], ['SLOT 4Idle', 'false'],
  ]);
  assert.equal(await page.text('#runtimeEngineVersion'), 'BrambleDex · ready');

  await page.emit('inference-log', entry(1, { model: 'brambledex-lab' }));
  await page.emit('inference-log', COMPLETED);
  await page.shell('setError', 'brambledex_live_slots', 'BrambleDex telemetry unavailable');
  await page.advance(1000);
  await page.waitFor(() => document.getElementById('monitorStage').textContent === 'Completed');
  await page.advance(5000);
  assert.equal(await page.text('#monitorStage'), 'Completed');
  assert.deepEqual(await page.page.$$eval('#monitorSlots .live-slot .live-slot-phase', (els) => els.map((e) => e.textContent)), ['No signal', 'No signal', 'No signal', 'No signal']);
  page.assertClean();
});

test('an unchanged card is left alone, and the details open and close by keyboard', async () => {
  const page = await modelsPage();
  await page.emit('inference-log', entry(1));
  await page.emit('inference-log', COMPLETED);
  await page.advance(1000);
  await page.page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((list) => {
      window.__mutations += list.length;
    }).observe(document.getElementById('liveMonitor'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.advance(3000);
  assert.equal(await page.page.evaluate(() => window.__mutations), 0);

  await page.page.focus('#loadModelButton');
  let focused = '';
  for (let i = 0; i < 6 && focused !== 'monitorDetailsButton'; i++) {
    await page.page.keyboard.press('Tab');
    focused = await page.page.evaluate(() => document.activeElement.id);
  }
  assert.equal(focused, 'monitorDetailsButton');
  await page.page.keyboard.press('Space');
  assert.deepEqual(await page.page.evaluate(() => [document.getElementById('monitorDetailsButton').getAttribute('aria-expanded'), document.getElementById('monitorDetails').hidden]), ['true', false]);
  assert.equal(await page.text('#monitorOutputTokens'), '512 / 4,096');
  await page.page.keyboard.press('Enter');
  assert.deepEqual(await page.page.evaluate(() => [document.getElementById('monitorDetailsButton').getAttribute('aria-expanded'), document.getElementById('monitorDetails').hidden]), ['false', true]);
  await page.page.keyboard.press('Enter');
  await page.page.focus('[data-open-page="logsSection"]');
  await page.page.keyboard.press('Enter');
  assert.equal(await page.text('#workspaceTitle'), 'Activity & diagnostics');
  page.assertClean();
});

test('a model load shows on the card with its percent', async () => {
  const page = await modelsPage({ modelReady: false, runningModel: null });
  await page.emit('runtime-progress', { stage: 'Loading model', percent: 37, detail: 'Reading tensors', updatedAt: VIRTUAL_START_MS });
  assert.deepEqual(await card(page), {
    stage: 'Loading · 37%', caption: 'Reading tensors', stats: ['Prefill —', 'Output —', '—'], meter: ['37', 'Model load 37%'], style: ['is-running'],
  });
  await page.emit('runtime-progress', { stage: 'Model ready', percent: 100, detail: '', updatedAt: VIRTUAL_START_MS });
  assert.equal(await page.text('#monitorStage'), 'Idle');
  page.assertClean();
});
