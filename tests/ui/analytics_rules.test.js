'use strict';
// The pure rules of the Token analytics workspace, loaded from ui/analytics.js without a window.
const test = require('node:test');
const assert = require('node:assert/strict');
const a = require('../../ui/analytics.js');

const NOW = new Date(2026, 11, 28, 15, 10).getTime();
const at = (daysBack, hour, minute = 0) => new Date(2026, 11, 28 - daysBack, hour, minute).getTime();
function bucket(hourStartMs, extra = {}) {
  return Object.assign({ hourStartMs, model: 'qwen3', requests: 1, meteredRequests: 1, promptTokens: 100, completionTokens: 20 }, extra);
}
const view = (buckets, extra = {}) => a.analyticsView(Object.assign({ buckets, model: '*', measure: 'total', days: 90, selectedDay: null, nowMs: NOW }, extra));

test('number forms: full with US grouping, compact as M and K', () => {
  const cases = [[1500000, '1.50M'], [2000000, '2M'], [12345, '12.3K'], [9999, '9,999'], [10000, '10K'], [12000000, '12M'],
    [12340000, '12.3M'], [1234567, '1.23M'], [0, '0'], [null, '0'], ['7', '0']];
  for (const [n, text] of cases) assert.equal(a.compactNumber(n), text, String(n));
  assert.equal(a.fullNumber(1234567.4), '1,234,567');
});

test('columns per period: one, two or seven days each, formed from the newest backwards', () => {
  // [days, columns, days in the oldest, days in the newest]
  const cases = [[7, 7, 1, 1], [30, 30, 1, 1], [45, 45, 1, 1], [90, 45, 2, 2], [120, 60, 2, 2], [365, 53, 1, 7]];
  for (const [days, count, oldest, newest] of cases) {
    const columns = a.heatColumns(a.periodDays(days, NOW), new Map());
    assert.deepEqual([columns.length, columns[0].days.length, columns.at(-1).days.length, columns.at(-1).key], [count, oldest, newest, '2026-12-28'], `${days} days`);
  }
  const year = a.heatColumns(a.periodDays(365, NOW), new Map());
  assert.deepEqual([year[0].label, year.at(-1).label], ['Mon, Dec 29, 2025', 'Dec 22 – Dec 28, 2026']);
});

test('slots are local 3-hour spans: 23:30 falls in slot 7, "21:00–24:00"', () => {
  const grid = a.slotGrid([bucket(at(0, 23, 30)), bucket(at(0, 0, 5), { promptTokens: 5, completionTokens: 0 }), bucket(NaN), bucket(undefined)], 'total');
  assert.deepEqual(grid.get('2026-12-28'), [5, 0, 0, 0, 0, 0, 0, 120]);
  assert.equal(grid.size, 1);
  const v = view([bucket(at(0, 23, 30))], { days: 7 });
  assert.equal(v.columns.at(-1).labels[7], 'Mon, Dec 28, 2026 · 21:00–24:00: 120 total tokens');
  assert.equal(view([bucket(at(0, 23, 30))], { days: 7, measure: 'requests' }).columns.at(-1).labels[0], 'Mon, Dec 28, 2026 · 00:00–03:00: 0 requests');
});

test('scale at the 90th percentile and levels 0 to 4; all zeros read level 0 and "Total ≈ 0"', () => {
  const columns = [{ slots: [0, 1, 2, 3, 4, 5, 6, 7] }, { slots: [8, 9, 10, 0, 0, 0, 0, 100] }];
  assert.equal(a.heatScale(columns), 10);
  assert.deepEqual([0, 1, 2, 3, 5, 9, 100].map((v) => a.heatLevel(v, 10)), [0, 1, 1, 2, 2, 4, 4]);
  assert.equal(a.heatLevel(0.5, 0), 2);
  const zero = view([bucket(at(1, 10), { promptTokens: 0, completionTokens: 0 })]);
  assert.deepEqual([zero.columns.every((c) => c.levels.every((l) => l === 0)), zero.total.text, zero.total.title], [true, 'Total ≈ 0', '0 total tokens']);
});

test('the selected day: kept when shown, else the newest with data (40 days back in 90), else today', () => {
  const old = view([bucket(at(40, 9))]);
  assert.equal(old.selectedDay, '2026-11-18');
  assert.equal(old.selectedIndex, old.columns.findIndex((c) => c.days.includes('2026-11-18')));
  assert.equal(view([bucket(at(40, 9))], { selectedDay: '2026-12-01' }).selectedDay, '2026-12-01');
  assert.equal(view([bucket(at(40, 9))], { days: 30, selectedDay: '2026-11-18' }).selectedDay, '2026-12-28');
  assert.equal(view([]).selectedDay, '2026-12-28');
});

test('the layout: cell and gap limits, thinned hour labels, date label spacing and the marker', () => {
  const year = a.heatLayout(620, 53, 52);
  assert.deepEqual([year.cell, year.gap, year.hourLabels, year.dateColumns, year.marker], [9, 2,
    ['00:00', '', '06:00', '', '12:00', '', '18:00', ''], [52, 43, 34, 25, 16, 7], { left: 572, width: 9 }]);
  const week = a.heatLayout(0, 7, -1);
  assert.deepEqual([week.cell, week.gap, week.hourLabels[1], week.marker], [26, 8, '03:00', null]);
  assert.deepEqual([a.heatLayout(300, 1, 0).gap, a.heatLayout(300, 1, 0).cell], [4, 26]);
  const wide = a.heatLayout(1000, 45, 44);
  assert.deepEqual([wide.cell, wide.gap, wide.dateColumns.slice(0, 3)], [18, 4, [44, 39, 34]]);
});

test('the hourly chart, the totals, the model list and the breakdown', () => {
  const buckets = [
    bucket(at(0, 9), { prefillTpsSum: 120, prefillTpsSamples: 2 }),
    bucket(at(0, 9, 30), { model: 'gemma', promptTokens: 2000000, completionTokens: 10000, requests: 3, meteredRequests: 2 }),
    bucket(at(0, 14), { model: undefined }),
  ];
  const v = view(buckets);
  assert.equal(v.hourly.heading, 'Monday, December 28, 2026 · 2,010,240 total tokens · 5 requests');
  assert.deepEqual([v.hourly.bars[9].height, v.hourly.bars[14].height, v.hourly.bars[0].height, v.hourly.bars[9].title], [100, 2, 2, '09:00 · 2,010,120 total tokens']);
  assert.deepEqual(v.hourly.bars.map((b) => b.caption).filter(Boolean), ['00', '03', '06', '09', '12', '15', '18', '21']);
  assert.deepEqual(v.totals, {
    input: { text: '2M', title: '2,000,200' }, output: { text: '10K', title: '10,040' }, requests: '5', prefill: '60.0 tok/s',
    generation: 'Not reported', status: 'Showing 90 days · 4 fully metered requests · 1 requests missing one or more token counters',
  });
  assert.deepEqual(v.breakdown.map((r) => [r.model, r.total, Math.round(r.percent), r.detail]), [
    ['gemma', '2.01M tok', 100, 'Input 2M · Output 10K · 3 requests'],
    ['qwen3', '120 tok', 0, 'Input 100 · Output 20 · 1 requests'],
    ['Unknown', '120 tok', 0, 'Input 100 · Output 20 · 1 requests'],
  ]);
  assert.equal(view(buckets, { model: 'gemma' }).totals.requests, '3');
  assert.deepEqual(a.modelChoices(buckets, 'gemma'), { models: ['gemma', 'qwen3', 'Unknown'], chosen: 'gemma' });
  assert.equal(a.modelChoices([bucket(1)], 'gemma').chosen, '*');
  assert.equal(view([]).totals.status, 'No completed requests recorded for the selected period. New usage will appear after the next successful inference.');
  assert.deepEqual(view([]).breakdown, []);
});

test('the usage route under the given base, else the loopback one, one trailing "/" removed', () => {
  assert.equal(a.usageUrl('http://127.0.0.1:11435/v1/', 7), 'http://127.0.0.1:11435/v1/vellumo/token-usage?days=7');
  assert.equal(a.usageUrl('', 90), 'http://127.0.0.1:11435/v1/vellumo/token-usage?days=90');
  assert.equal(a.usageUrl(undefined, 365), 'http://127.0.0.1:11435/v1/vellumo/token-usage?days=365');
});
