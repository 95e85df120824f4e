'use strict';
// By hand: 10,000 "inference-log" events in one burst through the fake shell into the Activity
// workspace, in headless chromium under the page policy with the real clock. Prints the page's
// script time for the burst (the fake shell's copy of each payload included) and the renders of
// the log view in the second after it, with their time. Then, under node, `mergeEntries` over 500
// stored and 10,000 new entries. Run from the repository root with the fixed-port lock held (the harness binds the
// fake API on 11435):
//   flock /tmp/vellumo-fixed-ports.lock env VELLUMO_PAGE_POLICY_FILE=build/ci/ui/page_policy.txt \
//     node bench/ui/activity_log_bench.js
const { performance } = require('node:perf_hooks');
const { PageHarness } = require('../../tests/ui/support/page');
const { coreShell } = require('../../tests/ui/support/fake_runtime');
const activity = require('../../ui/activity-log-core.js');

const EVENTS = 10000;
const STORED = 500;
const MERGE_RUNS = 20;
const STAGES = [['request', 'info'], ['queued', 'info'], ['dequeued', 'info'], ['prefill', 'running'], ['prefill', 'running'],
  ['prefill', 'running'], ['generation', 'running'], ['generation', 'running'], ['generation', 'running'], ['response', 'success']];

// Ten entries per request: arrival, queue, three prefill and three generation heartbeats, the end.
function logEntry(id, now) {
  const [stage, level] = STAGES[id % STAGES.length];
  return {
    id, timestampMs: now - (EVENTS - id) * 5, requestId: `req-${Math.floor(id / STAGES.length) + 1}`, level, stage,
    message: `${stage} of request`, model: 'qwen3-30b', metrics: { prefillProgressPercent: id % 100, completionTokens: id % 700 },
  };
}

async function pageBurst() {
  const harness = await new PageHarness().start();
  try {
    const page = await harness.open({ shell: coreShell({ modelReady: true }), clock: false });
    await page.started();
    await page.page.click('[data-page="logsSection"]');
    await page.page.waitForFunction(() => activityLog.logHistoryLoaded && !activityLog.logFetchInFlight && !pageTimers.has('logRender'));
    await page.page.evaluate(() => {
      window.__renders = [];
      const render = window.renderLogView;
      window.renderLogView = () => {
        const started = performance.now();
        render();
        window.__renders.push(performance.now() - started);
      };
    });
    const now = await page.page.evaluate(() => Date.now());
    const entries = Array.from({ length: EVENTS }, (_, i) => logEntry(i + 1, now));
    const burstMs = await page.page.evaluate((list) => {
      const started = performance.now();
      for (const entry of list) window.__fakeShell.emit('inference-log', entry);
      return performance.now() - started;
    }, entries);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const result = await page.page.evaluate(() => ({
      renders: window.__renders,
      stored: activityLog.logEntries.length,
      groups: document.querySelectorAll('#logList details').length,
    }));
    page.assertClean();
    const renderMs = result.renders.map((ms) => ms.toFixed(1)).join(', ');
    console.log(`events ${EVENTS}: burst ${burstMs.toFixed(0)} ms of script in the page, ${result.stored} entries stored`);
    console.log(`${result.renders.length} render(s) of the log view in the next second (${renderMs} ms), ` +
      `${result.groups} request groups shown`);
  } finally {
    await harness.stop();
  }
}

function mergeTimes() {
  const now = Date.now();
  // Finished entries only, so that all 500 stay after compaction.
  const stored = activity.mergeEntries([], Array.from({ length: STORED }, (_, i) => Object.assign(logEntry(i + 1, now), { level: 'info' })));
  const incoming = Array.from({ length: EVENTS }, (_, i) => logEntry(STORED + i + 1, now));
  const times = [];
  for (let run = 0; run < MERGE_RUNS; run++) {
    const started = performance.now();
    activity.mergeEntries(stored, incoming, 500);
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  console.log(`mergeEntries(${stored.length} stored, ${EVENTS} new): median ${times[MERGE_RUNS / 2].toFixed(1)} ms, ` +
    `min ${times[0].toFixed(1)} ms, max ${times[MERGE_RUNS - 1].toFixed(1)} ms over ${MERGE_RUNS} runs`);
}

pageBurst()
  .then(mergeTimes)
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });
