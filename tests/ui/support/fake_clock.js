'use strict';
// A virtual clock for page runs, installed in the page before its scripts: Date, setTimeout and
// setInterval follow virtual time, which moves only when a test advances it, so no test waits real
// seconds for a 10 s refresh or a 120 s watchdog. requestAnimationFrame and the network stay real.

// The in-page source; `startMs` is the virtual time at the page's start.
function fakeClockSource(startMs) {
  return `(() => {
  const RealDate = Date;
  const realSetTimeout = window.setTimeout.bind(window);
  let now = ${Number(startMs)};
  let nextId = 1;
  const timers = new Map();
  class VirtualDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now);
      else super(...args);
    }
    static now() {
      return now;
    }
  }
  window.Date = VirtualDate;
  function add(fn, ms, args, repeat) {
    const id = nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn, at: now + delay, delay, args, repeat });
    return id;
  }
  window.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
  window.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
  window.clearTimeout = (id) => timers.delete(id);
  window.clearInterval = (id) => timers.delete(id);
  const settle = () => new Promise((resolve) => realSetTimeout(resolve, 0));
  window.__clock = {
    now: () => now,
    pending: () => timers.size,
    // Moves virtual time forward by ms, running each timer that falls due in time order and
    // letting the page's promises settle after each.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = Math.max(now, t.at);
        if (t.repeat) t.at = now + Math.max(1, t.delay);
        else timers.delete(id);
        if (typeof t.fn === 'function') t.fn(...t.args);
        await settle();
        await settle();
      }
      now = end;
      await settle();
    },
  };
})();`;
}

module.exports = { fakeClockSource };
