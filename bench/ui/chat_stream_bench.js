'use strict';
// By hand: one answer of 20,000 streamed events through the fake local API into the Chat
// workspace, in headless chromium under the page policy. Prints the page's script time (the union
// of the renderer main thread's script slices in a trace of the answer: function calls, microtasks,
// timers, animation frames), the renderer's task time (ScriptDuration and TaskDuration of the
// browser's metrics) and the wall time. Run from the
// repository root with the fixed-port lock held:
//   flock /tmp/vellumo-fixed-ports.lock env VELLUMO_PAGE_POLICY_FILE=build/ci/ui/page_policy.txt \
//     node bench/ui/chat_stream_bench.js
const { PageHarness } = require('../../tests/ui/support/page');
const { coreShell } = require('../../tests/ui/support/fake_runtime');
const { sseBytes, sendEventStream } = require('../../tests/ui/support/fake_api');

const EVENTS = 20000;
const SCRIPT_SLICES = new Set(['FunctionCall', 'RunMicrotasks', 'EvaluateScript', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'V8.Execute']);

// Milliseconds of the union of the script slices on the page's renderer main thread.
function scriptMilliseconds(trace) {
  const events = JSON.parse(trace).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain');
  const spans = events
    .filter((e) => e.ph === 'X' && SCRIPT_SLICES.has(e.name) && main && e.pid === main.pid && e.tid === main.tid)
    .map((e) => [e.ts, e.ts + (e.dur || 0)])
    .sort((a, b) => a[0] - b[0]);
  let total = 0;
  let end = -Infinity;
  for (const [from, to] of spans) {
    if (to <= end) continue;
    total += to - Math.max(from, end);
    end = to;
  }
  return total / 1000;
}
const PIECE_BYTES = 16 * 1024;

async function main() {
  const chunks = Array.from({ length: EVENTS }, (_, i) => ({ choices: [{ delta: { content: `t${i % 97} ` } }] }));
  const expected = chunks.map((c) => c.choices[0].delta.content).join('');
  const bytes = sseBytes(chunks);
  const pieces = [];
  for (let at = 0; at < bytes.length; at += PIECE_BYTES) pieces.push(bytes.subarray(at, at + PIECE_BYTES));

  const harness = await new PageHarness().start();
  const api = harness.api;
  api.route('POST', '/v1/chat/completions', (req, res) => sendEventStream(res, pieces));
  try {
    const page = await harness.open({ shell: coreShell({ modelReady: true }), clock: false });
    await page.waitForText('#sidebarStatusTitle', 'Runtime ready');
    const before = await page.page.metrics();
    await page.page.tracing.start({ categories: ['devtools.timeline', 'v8.execute', 'disabled-by-default-devtools.timeline'] });
    const started = Date.now();
    await page.page.$eval('#promptInput', (el) => {
      el.value = 'stream';
    });
    await page.page.click('#sendButton');
    await page.page.waitForFunction(() => document.getElementById('sendButton').textContent === 'Send ↗' &&
      document.querySelectorAll('.message.user').length === 1, { timeout: 120000 });
    const wall = Date.now() - started;
    const trace = Buffer.from(await page.page.tracing.stop()).toString('utf8');
    const after = await page.page.metrics();
    const text = await page.page.$$eval('.message.assistant .bubble', (els) => els.at(-1).textContent);
    if (text !== expected) throw new Error('the streamed answer differs from the events sent');
    page.assertClean();
    const ms = (key) => ((after[key] - before[key]) * 1000).toFixed(0);
    console.log(`events ${EVENTS}, bytes ${bytes.length}, pieces ${pieces.length}`);
    console.log(`script ${scriptMilliseconds(trace).toFixed(0)} ms (traced), ScriptDuration ${ms('ScriptDuration')} ms, ` +
      `TaskDuration ${ms('TaskDuration')} ms, LayoutDuration ${ms('LayoutDuration')} ms, wall ${wall} ms`);
  } finally {
    await harness.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
