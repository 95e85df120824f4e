'use strict';

// The activity log's rules, shared by the Activity & diagnostics workspace and the live inference
// monitor: merging and compacting log entries (and appending one newer entry the same way), the
// log route's address, grouping entries per
// request, which request the monitor follows, the count of live requests, the "Clear view"
// cursor, when the monitor polls, and the monitor's fetch of the newest entries. All but the last
// are pure. Published to the page as `VellumoActivity` (a `var`, so that it is a property of the
// window as well), and as module exports under node.

var VellumoActivity = (() => {
  const DEFAULT_CAP = 500;
  const DEFAULT_LIMIT = 100;
  const STALE_MS = 15 * 60 * 1000;
  const MONITOR_FETCH_LIMIT = 30;
  const MONITOR_CAP = 64;
  // A request holds the engine while its latest entry is running at one of these stages.
  const EXECUTING_STAGES = [
    'execute', 'backend', 'prefill', 'generation', 'response', 'stream',
    'model_load', 'model_preflight', 'model_loading', 'engine_start',
  ];
  const MONITOR_WORKSPACES = ['modelsSection', 'runtimeSection'];

  function hasId(entry) {
    return Boolean(entry) && typeof entry.id === 'number' && Number.isFinite(entry.id);
  }

  function hasRequestId(entry) {
    return typeof entry.requestId === 'string' && entry.requestId !== '';
  }

  // The core keeps only the newest progress entry per request and stage; so does the page.
  function isProgressEntry(entry) {
    return entry.level === 'running' && (entry.stage === 'generation' || entry.stage === 'prefill') &&
      hasRequestId(entry);
  }

  // max(1, floor(value)); a value that is 0 or not a finite number gives `fallback`.
  function countOr(value, fallback) {
    if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return fallback;
    return Math.max(1, Math.floor(value));
  }

  function byId(a, b) {
    return a.id - b.id;
  }

  // Existing then incoming entries by id (a later entry of an id replaces the earlier one; an
  // entry without a finite numeric id is dropped), ascending, progress entries compacted, the
  // last `cap` kept (0 or not a number: 500).
  function mergeEntries(existing, incoming, cap = DEFAULT_CAP) {
    const entries = new Map();
    for (const list of [existing, incoming]) {
      if (!Array.isArray(list)) continue;
      for (const entry of list) if (hasId(entry)) entries.set(entry.id, entry);
    }
    const sorted = Array.from(entries.values()).sort(byId);
    const newestProgress = new Map();
    for (const entry of sorted) {
      if (isProgressEntry(entry)) newestProgress.set(`${entry.requestId}\n${entry.stage}`, entry.id);
    }
    const kept = sorted.filter((entry) =>
      !isProgressEntry(entry) || newestProgress.get(`${entry.requestId}\n${entry.stage}`) === entry.id);
    return kept.slice(-countOr(cap, DEFAULT_CAP));
  }

  // `mergeEntries`(list, [entry], cap) for an entry newer than every one of a merged list, without
  // rebuilding it: {entries (a new list), removed (the entries that left)}; null when the entry is
  // not newer than the list's last one (merge it then).
  function appendEntry(list, entry, cap = DEFAULT_CAP) {
    const last = list.length ? list[list.length - 1] : null;
    if (!hasId(entry) || (last && !(entry.id > last.id))) return null;
    const entries = list.slice();
    const removed = [];
    if (isProgressEntry(entry)) {
      const earlier = entries.findIndex((e) => isProgressEntry(e) && e.requestId === entry.requestId && e.stage === entry.stage);
      if (earlier !== -1) removed.push(...entries.splice(earlier, 1));
    }
    entries.push(entry);
    const keep = countOr(cap, DEFAULT_CAP);
    if (entries.length > keep) removed.push(...entries.splice(0, entries.length - keep));
    return { entries, removed };
  }

  // The last `limit` entries (0 or not a number: 100).
  function visibleEvents(list, limit = DEFAULT_LIMIT) {
    return (Array.isArray(list) ? list : []).slice(-countOr(limit, DEFAULT_LIMIT));
  }

  // The log route under `base` (a "/v1" base) with the parameters that have a value, in their
  // order; no "?" when none has one.
  function logQueryUrl(base, params = {}) {
    const query = [];
    for (const [key, value] of Object.entries(params || {})) {
      if (value === undefined || value === null || value === '') continue;
      query.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
    }
    const url = `${String(base == null ? '' : base).replace(/\/+$/, '')}/vellumo/logs`;
    return query.length ? `${url}?${query.join('&')}` : url;
  }

  // The request's outcome: it succeeded, failed, was cancelled or lost its client.
  function isTerminal(entry) {
    return entry.level === 'success' || entry.level === 'error' || entry.stage === 'cancelled' ||
      entry.stage === 'client_closed';
  }

  // The newest of the ascending `entries` (on equal ids the later one), but for the engine's last
  // progress report, which the core logs after a finished answer's final entry: a progress entry
  // never takes the place of the outcome before it.
  function latestEntry(entries) {
    let latest = null;
    for (const entry of entries) {
      if (!latest || !isTerminal(latest) || !isProgressEntry(entry)) latest = entry;
    }
    return latest;
  }

  // The entries with a request id as groups {id, entries (ascending), latest}, the group with the
  // highest latest id first, at most `limit` (0 or not a number: 100).
  function groupRequests(list, limit = DEFAULT_LIMIT) {
    const groups = new Map();
    for (const entry of Array.isArray(list) ? list : []) {
      if (!entry || !hasRequestId(entry)) continue;
      let group = groups.get(entry.requestId);
      if (!group) {
        group = { id: entry.requestId, entries: [], latest: null };
        groups.set(entry.requestId, group);
      }
      group.entries.push(entry);
    }
    const all = Array.from(groups.values());
    for (const group of all) {
      group.entries.sort((a, b) => Number(a.id) - Number(b.id));
      group.latest = latestEntry(group.entries);
    }
    all.sort((a, b) => Number(b.latest.id) - Number(a.latest.id));
    return all.slice(0, countOr(limit, DEFAULT_LIMIT));
  }

  function isDraining(entry) {
    return entry.stage === 'native_drain' && (entry.level === 'running' || entry.level === 'warning');
  }

  function isExecuting(group) {
    const latest = group.latest;
    return (latest.level === 'running' && EXECUTING_STAGES.includes(latest.stage)) || isDraining(latest);
  }

  // The request the live monitor shows: the newest executing one, else the newest queued one,
  // else the newest; a newer waiting request never hides the one that holds the engine.
  function monitorRequest(list) {
    const groups = groupRequests(list, DEFAULT_CAP);
    if (groups.length === 0) return null;
    const chosen = groups.find(isExecuting) || groups.find((g) => g.latest.stage === 'queued') || groups[0];
    return { id: chosen.id, entries: chosen.entries, first: chosen.entries[0], last: chosen.latest };
  }

  // Requests whose latest entry is running (or draining with a warning), stamped in the past 15
  // minutes.
  function activeRequestCount(list, now = Date.now()) {
    return groupRequests(list, DEFAULT_CAP).filter(({ latest }) => {
      const live = latest.level === 'running' || (latest.stage === 'native_drain' && latest.level === 'warning');
      const at = latest.timestampMs;
      return live && typeof at === 'number' && at > 0 && at <= now && now - at <= STALE_MS;
    }).length;
  }

  function clearViewCursor(list, cursor = 0) {
    let highest = typeof cursor === 'number' && Number.isFinite(cursor) ? cursor : 0;
    for (const entry of Array.isArray(list) ? list : []) {
      if (hasId(entry) && entry.id > highest) highest = entry.id;
    }
    return highest;
  }

  // `visibility` is the document's visibility state.
  function shouldPollMonitor(workspaceId, visibility) {
    return visibility !== 'hidden' && MONITOR_WORKSPACES.includes(workspaceId);
  }

  // A bind address is not reachable from the page: plain-HTTP 0.0.0.0 goes through 127.0.0.1.
  function reachableBase(base) {
    return String(base == null ? '' : base).replace(/^(http:\/\/)0\.0\.0\.0(?=[:/]|$)/i, '$1127.0.0.1');
  }

  // The newest 30 log entries for the monitor, compacted, at most 64. Rejects with
  // "Live inference activity HTTP <status>" or "Invalid live inference activity response".
  async function fetchMonitorEntries(fetchFn, base) {
    const url = logQueryUrl(reachableBase(base), { limit: MONITOR_FETCH_LIMIT });
    const response = await fetchFn(url, { cache: 'no-store' });
    if (!response.ok) throw new Error(`Live inference activity HTTP ${response.status}`);
    let body;
    try {
      body = await response.json();
    } catch (_) {
      body = null;
    }
    if (!Array.isArray(body)) throw new Error('Invalid live inference activity response');
    return mergeEntries([], body, MONITOR_CAP);
  }

  return Object.freeze({
    mergeEntries,
    appendEntry,
    visibleEvents,
    logQueryUrl,
    groupRequests,
    monitorRequest,
    activeRequestCount,
    clearViewCursor,
    shouldPollMonitor,
    fetchMonitorEntries,
  });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = VellumoActivity;
