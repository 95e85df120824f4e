'use strict';
// Page runs of the Token analytics workspace against the fake local API's usage route and the
// fake shell's `get_token_usage`: the loads and their fallback, the periods' heatmaps, the chosen
// day, the model list, the measure and the keyboard.
const { beforeEach, test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness, VIRTUAL_START_MS } = require('./support/page');
const { coreShell } = require('./support/fake_runtime');
const { sendJson } = require('./support/fake_api');

const harness = fileHarness();
beforeEach(() => harness.api.reset(harness.origin));
const USAGE = '/v1/vellumo/token-usage';
const now = new Date(VIRTUAL_START_MS);
const at = (daysBack, hour, minute = 0) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack, hour, minute).getTime();
function bucket(hourStartMs, extra = {}) {
  return Object.assign({
    hourStartMs, model: 'qwen3-coder', requests: 2, meteredRequests: 2, promptTokens: 12000, cachedPromptTokens: 0, completionTokens: 800,
    prefillTpsSum: 140, prefillTpsSamples: 2, generationTpsSum: 44, generationTpsSamples: 2, elapsedMsSum: 9000, elapsedSamples: 2,
  }, extra);
}
// A year of usage: most days, in working hours, two models, heavier lately.
function yearOfUsage() {
  const out = [];
  for (let d = 0; d < 365; d++) {
    if (d % 7 === 5 || d % 11 === 3) continue;
    for (const hour of [9, 11, 14, 16, 21]) {
      if ((d * 7 + hour) % 5 === 0) continue;
      const weight = 1 + ((d * 13 + hour) % 9) + (d < 30 ? 6 : 0);
      out.push(bucket(at(d, hour), { promptTokens: 3000 * weight, completionTokens: 240 * weight, requests: weight, meteredRequests: weight }));
      if (hour === 14 && d % 3 === 0) out.push(bucket(at(d, hour, 0), { model: 'gemma-3-27b', promptTokens: 9000, completionTokens: 1500, requests: 1, meteredRequests: 1 }));
    }
  }
  return out;
}

function answerUsage(buckets, extra = {}) {
  harness.api.route('GET', USAGE, (req, res) => sendJson(res, 200, Object.assign({
    days: Number(req.query.get('days')), capturedSinceMs: null, buckets: typeof buckets === 'function' ? buckets(req) : buckets, unreadableRows: 0,
  }, extra)));
}

async function analyticsPage(spec = {}) {
  const page = await harness.open({ shell: coreShell({}, spec) });
  await page.started();
  await page.page.click('[data-page="analyticsSection"]');
  await page.waitFor(() => !document.getElementById('analyticsRefreshButton').disabled && document.getElementById('analyticsStatus').textContent !== 'Loading persisted token usage…');
  return page;
}

const cellCount = (page) => page.page.$$eval('#analyticsHeatGrid .heat-cell', (els) => els.length);
const usageDays = () => harness.api.requestsTo(USAGE).map((r) => r.query.get('days'));

async function choosePeriod(page, days) {
  await page.page.select('#analyticsPeriodSelect', String(days));
  await page.waitFor((n) => document.querySelectorAll('#analyticsHeatGrid .heat-cell').length === n && !document.getElementById('analyticsRefreshButton').disabled, days === 365 ? 53 * 8 : days === 90 ? 45 * 8 : days * 8);
}

test('periods of 7, 90 and 365 days: columns, totals, the status and the thinned hour labels', async () => {
  answerUsage(yearOfUsage());
  const page = await analyticsPage();
  assert.deepEqual(usageDays(), ['90']);
  assert.equal(await cellCount(page), 45 * 8);
  assert.match(await page.text('#analyticsStatus'), /^Showing 90 days · [\d,]+ fully metered requests$/);
  assert.match(await page.text('#analyticsHeatTotal'), /^Total ≈ [\d.]+[MK]$/);
  assert.equal(await page.text('#analyticsPrefillAverage'), '70.0 tok/s');
  assert.deepEqual(await page.page.$$eval('#analyticsModelSelect option', (os) => os.map((o) => o.textContent)), ['All models', 'gemma-3-27b', 'qwen3-coder']);
  await page.screenshot('analytics-90-days');

  await choosePeriod(page, 7);
  assert.deepEqual(usageDays(), ['90', '7']);
  await page.screenshot('analytics-7-days');

  await choosePeriod(page, 365);
  const first = await page.page.$eval('#analyticsHeatGrid .heat-cell', (c) => c.getAttribute('aria-label'));
  const oldest = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 364).toLocaleDateString('en-US', { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
  assert.match(first, new RegExp(`^${oldest} · 00:00–03:00: 0 total tokens$`));
  const layout = await page.page.evaluate(() => [getComputedStyle(document.getElementById('analyticsHeatGrid')).gridTemplateColumns.split(' ').length,
    Array.from(document.querySelectorAll('#analyticsHourLabels span')).map((s) => s.textContent)]);
  assert.equal(layout[0], 53);
  assert.deepEqual(layout[1], ['00:00', '', '06:00', '', '12:00', '', '18:00', '']);
  await page.screenshot('analytics-365-days');
  page.assertClean();
});

test('usage only 40 days back, viewed over 90 days, preselects that day; a cell by Enter selects its day', async () => {
  answerUsage([bucket(at(40, 23, 30)), bucket(at(40, 10))]);
  const page = await analyticsPage();
  const day = new Date(at(40, 12)).toLocaleDateString('en-US', { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });
  assert.equal(await page.text('#analyticsDayLabel'), `${day} · 25,600 total tokens · 4 requests`);
  assert.equal(await page.page.$$eval('#analyticsHourlyChart .hour-bar', (bars) => bars.map((b) => b.style.height).filter((h) => h === '100%').length), 2);
  const markerLeft = await page.page.$eval('#analyticsHeatMarker', (m) => !m.hidden && m.style.left);
  assert.ok(markerLeft, 'the marker spans the selected column');
  // The 23:30 bucket is in slot 7 of its day's column.
  const lit = await page.page.$$eval('#analyticsHeatGrid .heat-cell', (cells) => cells.map((c, i) => [i % 8, c.className]).filter(([, cls]) => !cls.includes('level-0')).map(([slot]) => slot));
  assert.deepEqual(lit, [3, 7]);

  const newest = await page.page.$$('#analyticsHeatGrid .heat-cell');
  await newest[newest.length - 1].focus();
  await page.page.keyboard.press('Enter');
  const today = now.toLocaleDateString('en-US', { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });
  await page.waitForText('#analyticsDayLabel', `${today} · 0 total tokens · 0 requests`);
  assert.notEqual(await page.page.$eval('#analyticsHeatMarker', (m) => m.style.left), markerLeft);
  page.assertClean();
});

test('all zeros give level 0 and "Total ≈ 0"; a model absent from a new period falls back to "All models"; the measure re-renders only', async () => {
  answerUsage((req) => (req.query.get('days') === '7'
    ? [bucket(at(1, 9), { promptTokens: 0, completionTokens: 0 })]
    : [bucket(at(1, 9)), bucket(at(50, 9), { model: 'gemma-3-27b' })]));
  const page = await analyticsPage();
  await page.page.select('#analyticsModelSelect', 'gemma-3-27b');
  await page.waitForText('#analyticsRequestTotal', '2');
  assert.equal(await page.text('#analyticsModelBreakdown .model-usage-name'), 'gemma-3-27b');
  // The measure by the keyboard: End picks "Requests", Home "Total tokens"; neither reloads.
  await page.page.focus('#analyticsMetricSelect');
  await page.page.keyboard.press('End');
  await page.waitForText('#analyticsHeatTotal', 'Total ≈ 2');
  await page.page.keyboard.press('Home');
  await page.waitForText('#analyticsHeatTotal', 'Total ≈ 12.8K');
  assert.equal(usageDays().length, 1);

  await choosePeriod(page, 7);
  assert.equal(await page.page.$eval('#analyticsModelSelect', (s) => s.value), '*');
  assert.equal(await page.text('#analyticsHeatTotal'), 'Total ≈ 0');
  assert.equal(await page.page.$$eval('#analyticsHeatGrid .heat-cell', (cells) => cells.every((c) => c.classList.contains('level-0'))), true);
  page.assertClean();
});

test('a failing route with the command answering shows the data without an error; both failing keep the data and say so', async () => {
  harness.api.route('GET', USAGE, (req, res) => sendJson(res, 500, { error: { message: 'usage store locked' } }));
  const page = await analyticsPage({ answers: { get_token_usage: { days: 90, capturedSinceMs: null, buckets: [bucket(at(2, 9))], unreadableRows: 3 } } });
  page.dropFailedLoads();
  assert.deepEqual((await page.callsOf('get_token_usage')).map((c) => c.args), [{ days: 90 }]);
  assert.equal(await page.text('#analyticsStatus'), 'Showing 90 days · 2 fully metered requests · 3 unreadable storage rows');
  assert.equal(await page.text('#analyticsInputTotal'), '12K');

  await page.shell('setError', 'get_token_usage', 'usage command failed');
  await page.page.focus('#analyticsRefreshButton');
  await page.page.keyboard.press('Space');
  await page.waitForText('#analyticsStatus', 'Token usage API unavailable: usage command failed · Previous data is still displayed.');
  page.dropFailedLoads();
  assert.equal(await page.text('#analyticsInputTotal'), '12K');
  page.assertClean();

  const fresh = await analyticsPage({ errors: { get_token_usage: 'no usage store' } });
  fresh.dropFailedLoads();
  assert.equal(await fresh.text('#analyticsStatus'), 'Token usage API unavailable: no usage store · Install the updated runtime to enable historical tracking.');
  fresh.assertClean();
});
