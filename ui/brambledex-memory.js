'use strict';

// The "Memory & context budget" panel of the Model library in the BrambleDex mode, drawn from the
// controller's status events: host RAM and commit headroom, slot admission and the token budget,
// the runtime's own memory telemetry (mapped KV per slot, expert payload and pool, free VRAM,
// expert I/O), the memory guardian with its RAM trend, and an advisory sizing note. It only reads
// and validates: a record that fails its checks shows as unavailable. The rules come first
// (exported under node), then the panel. Publishes nothing; it listens to document events.

(function brambleDexMemoryScript() {
  const GIB = 2 ** 30;
  const MIB = 2 ** 20;
  const MAX_BYTES = 2 ** 50;
  const MAX_VRAM_MIB = 2 ** 30;
  const CONTEXT_TOKENS = 65536;
  const FRESH_SAMPLE_MS = 5000;
  const STALE_GUARD_SECONDS = 6;
  const MAX_SECONDS = 86400;
  const SNAPSHOT_MAX_AGE_MS = 30000;
  const CAP_THRESHOLDS_GIB = [10, 12, 14, 16];
  const GUARDIAN_PHASES = {
    disabled: 'Disabled',
    normal: 'Normal',
    conserve: 'Conserve',
    admission_paused: 'Admission paused',
    pressure: 'Memory pressure',
    severe_pressure: 'Severe pressure',
    critical_grace: 'Critical grace',
    telemetry_unavailable: 'Telemetry unavailable',
    protective_stop: 'Protective stop',
    unknown: 'Unknown',
  };
  const NATIVE_COUNTS = ['kv_mapped_bytes', 'staging_kv_mapped_bytes', 'expert_payload_bytes', 'host_expert_pool_bytes',
    'vram_pool_unmapped_bytes'];
  const IO_COUNTS = ['direct_read_calls', 'direct_payload_bytes', 'direct_fallback_calls', 'buffered_payload_bytes'];

  // A safe integer from 0 to `max`.
  function isCount(value, max = Number.MAX_SAFE_INTEGER) {
    return Number.isSafeInteger(value) && value >= 0 && value <= max;
  }

  function object(value) {
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  }

  function byteText(value) {
    return isCount(value) ? `${(value / GIB).toFixed(2)} GiB` : 'Unavailable';
  }

  function tokenText(value) {
    return isCount(value) ? value.toLocaleString('en-US') : '—';
  }

  function seconds(value) {
    return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= MAX_SECONDS ? value : null;
  }

  // {total, available, commit} of a system-wide host record (each null when not known), or null.
  function hostFigures(record) {
    const h = object(record);
    if (!h || h.scope !== 'system_wide') return null;
    const total = isCount(h.ram_total_bytes) && h.ram_total_bytes > 0 ? h.ram_total_bytes : null;
    const available = total !== null && isCount(h.ram_available_bytes, total) ? h.ram_available_bytes : null;
    return { total, available, commit: isCount(h.commit_available_bytes) ? h.commit_available_bytes : null };
  }

  // The admission record when valid, with `tokens` true when its token figures count; or null.
  function admissionFigures(record) {
    const a = object(record);
    if (!a || !isCount(a.native_capacity) || a.native_capacity < 1 || a.native_capacity > 4) return null;
    if (!isCount(a.configured, a.native_capacity) || a.configured < 1) return null;
    if (!isCount(a.effective, a.configured) || !isCount(a.reserved, a.configured)) return null;
    const tokens = a.token_budget_scope === 'in_flight_logical_tokens_not_mapped_kv' &&
      isCount(a.token_budget, a.effective * CONTEXT_TOKENS) && isCount(a.reserved_tokens, a.configured * CONTEXT_TOKENS);
    return Object.assign({}, a, { tokens });
  }

  // The native record when valid for `batchSlots` slots, or null. The slots and the staging must
  // add up to the mapped total exactly.
  function nativeFigures(record, batchSlots) {
    const n = object(record);
    if (!n || n.scope !== 'single_card_tracked_allocations' || n.io_scope !== 'process_pool_read_payload_not_device_io') {
      return null;
    }
    if (typeof n.vmm !== 'boolean' || !isCount(batchSlots) || batchSlots < 1 || batchSlots > 4) return null;
    const slots = n.slot_kv_mapped_bytes;
    if (!Array.isArray(slots) || slots.length !== batchSlots || !slots.every((b) => isCount(b, MAX_BYTES))) return null;
    if (!NATIVE_COUNTS.every((key) => isCount(n[key], MAX_BYTES))) return null;
    if (slots.reduce((sum, b) => sum + b, 0) + n.staging_kv_mapped_bytes !== n.kv_mapped_bytes) return null;
    if (!isCount(n.vram_free_mib, MAX_VRAM_MIB) || !isCount(n.sample_age_ms) || !isCount(n.samples) || n.samples < 1) {
      return null;
    }
    return IO_COUNTS.every((key) => isCount(n[key])) ? n : null;
  }

  // {phase, detail, trend} of a valid guardian record, or null.
  function guardianTexts(record) {
    const g = object(record);
    if (!g || g.schema !== 1 || !GUARDIAN_PHASES[g.phase] || typeof g.admission_paused !== 'boolean') return null;
    const age = seconds(g.last_valid_sample_age_seconds);
    const grace = seconds(g.sampled_grace_remaining_seconds);
    let detail = g.admission_paused ? 'New requests paused' : 'Admission not paused';
    detail += ' · ' + (age !== null ? `${age.toFixed(1)}s since valid sample` : 'RAM sample unavailable');
    if (grace !== null) detail += ` · ${grace.toFixed(1)}s sampled grace remaining`;
    const p = object(g.prediction) || {};
    const toFloor = seconds(p.seconds_to_9_gib);
    let trend = 'No sustained decline reported';
    if (isCount(p.decline_bytes_per_second) && p.decline_bytes_per_second > 0 && toFloor !== null) {
      trend = `${(p.decline_bytes_per_second / GIB).toFixed(2)} GiB/s decline · ~${toFloor.toFixed(1)}s to 9 GiB` +
        (p.early_reclaim === true ? ' · Early reclaim' : '');
    }
    const stale = age !== null && age > STALE_GUARD_SECONDS ? ' · Stale sample' : '';
    return { phase: GUARDIAN_PHASES[g.phase] + stale, detail, trend };
  }

  // The advisory sizing note: a projection of the RAM and commit policy, not a load check.
  function sizingNote(host, ready) {
    if (!host || host.available === null) return 'Host RAM unavailable. No sizing recommendation.';
    const headroom = host.commit !== null ? Math.min(host.available, host.commit) : host.available;
    if (ready) {
      const reached = CAP_THRESHOLDS_GIB.filter((gib) => headroom >= gib * GIB).length;
      const cap = Math.min(host.commit === null ? 1 : 4, reached);
      return `Qwen4 35B · 64K managed profile. Experimental memory-policy estimate: ${cap} concurrent ` +
        `${cap === 1 ? 'request' : 'requests'} maximum before configured limit and hysteresis. Not a live admission ` +
        'decision or GPU qualification.';
    }
    if (headroom < 32 * GIB) {
      return 'Qwen4 35B managed profile: cold-load RAM/commit floor not met (32 GiB available required).';
    }
    let tier = 2;
    if (host.commit !== null && headroom >= 40 * GIB) tier = 6;
    else if (host.commit !== null && headroom >= 36 * GIB) tier = 4;
    return `Qwen4 35B managed profile: memory-only cold-load estimate, ${tier} GiB RAM expert cache tier. Model ` +
      'identity, GPU, thermal, ownership and startup gates still required.';
  }

  // A stopped runtime without host memory borrows the desktop's RAM snapshot when it is at most
  // 30 s old; in no other phase does the snapshot stand in for the runtime's telemetry.
  function snapshotStandIn(status, snapshot, now) {
    if (status.phase !== 'stopped' || object(status.hostMemory) || !snapshot) return null;
    const age = now - snapshot.at;
    if (!(age >= 0 && age <= SNAPSHOT_MAX_AGE_MS)) return null;
    return {
      host: { scope: 'system_wide', ram_total_bytes: snapshot.ramTotalBytes, ram_available_bytes: snapshot.ramAvailableBytes },
      note: ` Desktop RAM snapshot · ${Math.floor(age / 1000)}s old; commit unknown. Refresh hardware for current values.`,
    };
  }

  function nativeStateText(ready, native) {
    if (!ready) return 'Runtime not ready';
    if (!native) return 'Native telemetry unavailable';
    const age = (native.sample_age_ms / 1000).toFixed(1);
    return native.sample_age_ms > FRESH_SAMPLE_MS ? `Stale native sample · ${age}s` : `Native sample · ${age}s old`;
  }

  // Every field of the panel for one status (`snapshot`: {ramTotalBytes, ramAvailableBytes, at}
  // or null; `now` in ms).
  function memoryValues(statusRecord, snapshot, now) {
    const status = object(statusRecord) || {};
    const ready = status.ready === true;
    const standIn = snapshotStandIn(status, snapshot, now);
    const host = hostFigures(standIn ? standIn.host : status.hostMemory);
    const admission = admissionFigures(status.slotAdmission);
    const native = nativeFigures(status.nativeMemory, status.batchSlots);
    const fresh = ready && native !== null && native.sample_age_ms <= FRESH_SAMPLE_MS ? native : null;
    const mapped = fresh && fresh.vmm ? fresh : null;
    const guardian = ready ? guardianTexts(object(status.hostMemory) && status.hostMemory.guardian) : null;
    const unavailable = (value, text) => (value ? text : 'Unavailable');
    return {
      guardian: guardian ? guardian.phase : (status.phase === 'recovering' ? 'Recovering' : 'Unavailable'),
      guardianDetail: guardian ? guardian.detail : 'No live guard sample',
      prediction: guardian ? guardian.trend : 'Unavailable',
      ram: host && host.available !== null ? `${byteText(host.available)} free / ${byteText(host.total)}` : 'Unavailable',
      commit: host ? byteText(host.commit) : 'Unavailable',
      slots: ready && admission
        ? `${admission.reserved} reserved / ${admission.effective} allowed · ${admission.configured} configured`
        : 'Unavailable',
      budget: ready && admission && admission.tokens
        ? `${tokenText(admission.reserved_tokens)} / ${tokenText(admission.token_budget)}`
        : 'Not reported',
      nativeState: nativeStateText(ready, native),
      kv: unavailable(mapped, mapped && byteText(mapped.kv_mapped_bytes)),
      slotKv: mapped
        ? `Staging ${byteText(mapped.staging_kv_mapped_bytes)}` +
          mapped.slot_kv_mapped_bytes.map((b, i) => ` · S${i + 1} ${byteText(b)}`).join('')
        : 'Mapped KV not available',
      expert: unavailable(fresh, fresh && byteText(fresh.expert_payload_bytes)),
      pool: unavailable(fresh, fresh && byteText(fresh.host_expert_pool_bytes)),
      vram: unavailable(fresh, fresh && byteText(fresh.vram_free_mib * MIB)),
      io: unavailable(fresh, fresh && `Direct ${byteText(fresh.direct_payload_bytes)} · Buffered ` +
        `${byteText(fresh.buffered_payload_bytes)} · Fallback attempts ${tokenText(fresh.direct_fallback_calls)}`),
      advice: sizingNote(host, ready) + (standIn && host && host.available !== null ? standIn.note : ''),
    };
  }

  const rules = { byteText, tokenText, hostFigures, admissionFigures, nativeFigures, guardianTexts, sizingNote, memoryValues };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // ----- The panel -----------------------------------------------------------------------------

  // The last status (with `selected`) and the last hardware snapshot with its time.
  const panel = { status: { selected: false }, snapshot: null };

  function draw() {
    const el = byId('brambleMemoryPanel');
    if (!el) return;
    el.hidden = panel.status.selected !== true;
    const values = memoryValues(panel.status, panel.snapshot, Date.now());
    for (const [key, value] of Object.entries(values)) setText(`brambleMemory_${key}`, value);
  }

  document.addEventListener('brambledex-managed-status', (event) => {
    panel.status = object(event.detail) || { selected: false };
    draw();
  });
  document.addEventListener('brambledex-runtime-selected', (event) => {
    panel.status = { selected: Boolean(event.detail && event.detail.enabled === true) };
    draw();
  });
  document.addEventListener('brambledex-memory-status-unavailable', (event) => {
    panel.status = { selected: Boolean(event.detail && event.detail.selected === true) };
    draw();
  });
  document.addEventListener('brambledex-hardware-snapshot', (event) => {
    const d = object(event.detail) || {};
    panel.snapshot = { ramTotalBytes: d.ramTotalBytes, ramAvailableBytes: d.ramAvailableBytes, at: Date.now() };
    draw();
  });
  draw();
})();
