'use strict';
// Polling for a state the application reaches in its own time, with a generous bound for
// liveness only.
const POLL_MS = 200;
const DEADLINE_MS = 60_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it answers something truthy, and answers that; rejects naming `what` at
// the deadline.
async function until(what, probe) {
  const deadline = Date.now() + DEADLINE_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(POLL_MS);
  }
}

module.exports = { until, sleep };
