'use strict';

// The decision engine panel of the Model library: the secondary "System 1" provider's state,
// GPU lease, memory, latency, confidence and counters, the cognitive router's advice counters,
// and the decision settings with three actions (choose the local assets, apply, test). It talks
// to the core only through commands; its 5 s refresh reads the provider's health without
// starting it and does nothing while the panel is not shown. The rules come first (exported
// under node), then the panel.

(function decisionEngineScript() {
  const REFRESH_MS = 5000;
  const DASH = '—';
  const IDLE_LIMITS = { min: 0, max: 900 };
  const VISION_IDLE_LIMITS = { min: 15, max: 300 };
  const EXPECTED_CHOICE = 'blue';

  const BADGES = { disabled: 'Disabled', idle: 'Idle', starting: 'Starting', ready: 'Ready', deferred: 'Waiting' };
  const OWNERS = { decision: 'Decision', 'reserved-unknown': 'Reserved · owner unknown', unreserved: 'Unreserved' };
  const PROFILES = [
    ['performance', 'Performance · main engine first'],
    ['balanced', 'Balanced · adaptive parallel'],
    ['decision-priority', 'Decision Priority · allow concurrent main work'],
  ];

  // caption, note, key
  const TILES = [
    ['GPU LEASE', 'GTX 1650 · exclusive', 'lease'],
    ['CUDA FREE / RESERVED', 'Provider sample · MiB', 'cuda'],
    ['HOST RAM FREE', '', 'ram'],
    ['LAST LATENCY', 'Successful gateway request', 'latency'],
    ['LAST CONFIDENCE', 'Minimum · uncalibrated', 'confidence'],
    ['REQUESTS / COMPLETED', 'Since app start', 'requests'],
    ['SYSTEM 2 REVIEW', 'Recommendations, not executions', 'review'],
    ['AUTO AGENT ADVICE', 'Applied / attempted', 'advice'],
    ['ROUTER COVERAGE', 'Eligible / observed', 'coverage'],
    ['AGENT CONTINUATIONS', 'Tool results / agent progress', 'agent'],
  ];

  const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
  const object = (value) => (value && typeof value === 'object' ? value : {});
  const present = (value) => value !== undefined && value !== null && value !== '';

  function numberText(value, unit = '') {
    if (!isNumber(value)) return DASH;
    return value.toLocaleString(undefined, { maximumFractionDigits: 1 }) + unit;
  }

  function badgeText(body) {
    const provider = object(body.provider);
    const base = BADGES[body.status] || 'Unavailable';
    if (provider.busy === true) return `${base} · Processing`;
    const reason = body.reason || provider.reason || object(body.error).code;
    return present(reason) ? `${base} · ${reason}` : base;
  }

  function adviceNote(router) {
    let note = present(router.last_reason) ? `${router.last_reason} · ${numberText(router.last_ms)} ms` : 'No applied advice yet';
    if (present(router.last_kind)) note += ` · ${router.last_kind}`;
    if (router.shadow_attempted > 0 && present(router.shadow_last_reason)) {
      note += ` · Shadow: ${router.shadow_last_reason} · ${numberText(router.shadow_last_ms)} ms`;
    }
    return note;
  }

  function adviceValue(router) {
    let value = isNumber(router.attempted) ? `${numberText(router.hinted)} / ${numberText(router.attempted)}` : DASH;
    if (router.shadow_attempted > 0) {
      value += ` · Shadow ${numberText(router.shadow_high_confidence)} / ${numberText(router.shadow_attempted)}`;
    }
    return value;
  }

  // What the panel shows of a status record: the badge, each tile's value (and the notes that
  // follow the data), and the assets line.
  function statusView(status) {
    const s = object(status);
    const body = object(object(s.health).body);
    const resources = object(object(body.provider).resources);
    const metrics = object(s.metrics);
    const router = object(s.cognitive_router);
    const bothCuda = isNumber(resources.cuda_free_mib) && isNumber(resources.reserved_mib);
    return {
      badge: badgeText(body),
      values: {
        lease: OWNERS[s.owner] || 'Unknown',
        cuda: bothCuda ? `${numberText(resources.cuda_free_mib)} / ${numberText(resources.reserved_mib)}` : DASH,
        ram: numberText(resources.available_ram_mib, ' MiB'),
        latency: numberText(metrics.last_ms, ' ms'),
        confidence: isNumber(metrics.last_confidence) ? numberText(metrics.last_confidence * 100, '%') : DASH,
        requests: isNumber(metrics.requests) ? `${numberText(metrics.requests)} / ${numberText(metrics.completed)}` : DASH,
        review: numberText(metrics.fallback_hints),
        advice: adviceValue(router),
        coverage: isNumber(router.seen) ? `${numberText(router.eligible)} / ${numberText(router.seen)}` : DASH,
        agent: numberText(router.agent),
      },
      notes: {
        advice: adviceNote(router),
        coverage: isNumber(router.skipped) ? `${numberText(router.skipped)} skipped · ${router.last_skip || 'none'}` : 'Eligible / observed',
      },
      assets: s.assets_ready === true
        ? 'Managed local paths available.'
        : 'Choose local Python, source and model assets to start the managed provider.',
    };
  }

  // Which controls are usable: the settings controls and the asset picker, "Apply", "Test decision".
  function enabling(panel) {
    const controls = panel.initialized && !panel.pending;
    return {
      controls,
      apply: controls && panel.dirty,
      test: controls && !panel.dirty && Boolean(panel.saved) && panel.saved.enabled === true,
    };
  }

  // The settings sent by "Apply" from the form's values (the number fields as typed).
  function settingsToSend(form) {
    const vision = String(form.visionIdleSeconds).trim();
    return {
      enabled: form.enabled,
      automatic: form.automatic,
      autoToolRanking: form.autoToolRanking,
      profile: form.profile,
      idleSeconds: Number(form.idleSeconds),
      visionIdleSeconds: vision === '' ? null : Number(vision),
    };
  }

  function testResultText(answer) {
    const a = object(answer);
    const body = object(a.body);
    if (a.http_status === 200) {
      const choice = object(object(body.answers).q).choice;
      const route = object(body.vellumo_decision).route;
      return `${choice === EXPECTED_CHOICE ? 'PASS' : 'Unexpected answer'} · ${present(route) ? route : 'Advisory'}`;
    }
    return `Deferred: ${object(body.error).code || a.http_status} · Retry manually when ready.`;
  }

  const rules = { numberText, statusView, enabling, settingsToSend, testResultText, IDLE_LIMITS, VISION_IDLE_LIMITS };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // -------------------------------------------------------------------------------------------
  // The panel.

  const decision = {
    initialized: false,
    everRead: false,
    pending: false,
    dirty: false,
    saved: null,
    parts: null,
  };

  function button(className, text) {
    const el = textElement('button', className, text);
    el.type = 'button';
    return el;
  }

  function checkField(p, key, text) {
    const label = textElement('label', 'check-field');
    p[key] = textElement('input');
    p[key].type = 'checkbox';
    p[key].dataset.decisionField = key;
    label.append(p[key], ` ${text}`);
    return label;
  }

  function numberField(p, key, text, limits, placeholder) {
    const label = textElement('label', 'field');
    p[key] = textElement('input');
    p[key].type = 'number';
    p[key].min = String(limits.min);
    p[key].max = String(limits.max);
    p[key].step = '1';
    p[key].dataset.decisionField = key;
    if (placeholder) p[key].placeholder = placeholder;
    label.append(textElement('span', 'field-label', text), p[key]);
    return label;
  }

  function profileField(p) {
    const label = textElement('label', 'field');
    p.profile = textElement('select');
    p.profile.dataset.decisionField = 'profile';
    for (const [value, text] of PROFILES) {
      const option = textElement('option', '', text);
      option.value = value;
      p.profile.append(option);
    }
    label.append(textElement('span', 'field-label', 'Scheduling profile'), p.profile);
    return label;
  }

  function buildTiles(p) {
    const grid = textElement('dl', 'decision-tiles');
    p.values = {};
    p.notes = {};
    for (const [caption, note, key] of TILES) {
      const tile = textElement('div', 'decision-tile');
      p.values[key] = textElement('dd', 'decision-value', DASH);
      p.notes[key] = textElement('span', 'decision-note', note);
      tile.append(textElement('dt', '', caption), p.values[key], p.notes[key]);
      grid.append(tile);
    }
    return grid;
  }

  function buildSettings(p) {
    const details = textElement('details', 'decision-settings');
    const summary = textElement('summary');
    summary.append(textElement('span', 'decision-settings-title', 'Decision settings'), textElement('span', 'decision-hint', 'Optional'));
    const body = textElement('div', 'decision-settings-body');
    const checks = textElement('div', 'decision-checks');
    checks.append(
      checkField(p, 'enabled', 'Enable Decision Engine'),
      checkField(p, 'automatic', 'Managed on-demand startup'),
      checkField(p, 'autoToolRanking', 'Automatic agent advice'),
    );
    const fields = textElement('div', 'decision-fields');
    fields.append(
      profileField(p),
      numberField(p, 'idleSeconds', 'Decision idle expiry (0 = adaptive resident)', IDLE_LIMITS),
      numberField(p, 'visionIdleSeconds', 'Vision idle expiry (s)', VISION_IDLE_LIMITS, 'Keep resident'),
    );
    p.idleSeconds.value = '0';
    p.idleSeconds.required = true;
    const assets = textElement('div', 'decision-assets');
    p.assets = textElement('span', 'decision-assets-text', 'Checking managed assets…');
    p.choose = button('secondary-button', 'Choose local assets…');
    assets.append(p.assets, p.choose);
    const actions = textElement('div', 'decision-actions');
    p.apply = button('primary-button', 'Apply');
    p.test = button('secondary-button', 'Test decision');
    actions.append(p.apply, p.test);
    p.message = textElement('p', 'decision-message', '');
    p.message.setAttribute('role', 'status');
    body.append(checks, fields, assets,
      textElement('p', 'panel-note', 'Vision settings apply on the next BrambleDex load. Blank keeps Vision resident. Decision remains advisory; no automatic tool execution.'),
      actions, p.message);
    details.append(summary, body);
    return details;
  }

  function buildPanel(grid) {
    const p = {};
    const panel = textElement('section', 'panel decision-card');
    panel.id = 'decisionPanel';
    const head = textElement('div', 'panel-head');
    const titles = textElement('div');
    titles.append(textElement('p', 'eyebrow', 'SYSTEM 1 · EXPERIMENTAL'), textElement('h2', '', 'Decision Engine'));
    p.badge = textElement('span', 'decision-badge', 'Checking…');
    head.append(titles, p.badge);
    panel.append(head, buildTiles(p), buildSettings(p));
    grid.append(panel);
    p.panel = panel;
    p.fields = [p.enabled, p.automatic, p.autoToolRanking, p.profile, p.idleSeconds, p.visionIdleSeconds];
    return p;
  }

  function syncEnabling() {
    const p = decision.parts;
    const view = enabling(decision);
    for (const control of p.fields) control.disabled = !view.controls;
    p.choose.disabled = !view.controls;
    p.apply.disabled = !view.apply;
    p.test.disabled = !view.test;
  }

  function setMessage(text) {
    decision.parts.message.textContent = text;
  }

  function fillSettings(settings) {
    const p = decision.parts;
    const s = settings || {};
    decision.saved = s;
    p.enabled.checked = s.enabled === true;
    p.automatic.checked = s.automatic === true;
    p.autoToolRanking.checked = s.autoToolRanking !== false;
    p.profile.value = s.profile;
    if (p.profile.selectedIndex < 0) p.profile.value = 'balanced';
    p.idleSeconds.value = isNumber(s.idleSeconds) ? String(s.idleSeconds) : '0';
    p.visionIdleSeconds.value = isNumber(s.visionIdleSeconds) ? String(s.visionIdleSeconds) : '';
    decision.dirty = false;
    decision.initialized = true;
  }

  function showStatus(status) {
    const p = decision.parts;
    const view = statusView(status);
    p.badge.textContent = view.badge;
    for (const key of Object.keys(view.values)) p.values[key].textContent = view.values[key];
    for (const key of Object.keys(view.notes)) p.notes[key].textContent = view.notes[key];
    p.assets.textContent = view.assets;
  }

  function panelShown() {
    const panel = decision.parts.panel;
    return workspaceFrame.activeWorkspace === 'modelsSection' && !panel.hidden && panel.getClientRects().length > 0;
  }

  const mayRefresh = () => !decision.pending && pageVisible() && panelShown();

  async function refresh() {
    try {
      if (!decision.initialized) fillSettings(await invoke('get_decision_settings'));
      showStatus(await invoke('get_decision_status'));
      decision.everRead = true;
    } catch (error) {
      decision.parts.badge.textContent = 'Unavailable';
      if (!decision.everRead) setMessage(errorText(error));
    } finally {
      syncEnabling();
    }
  }

  // Runs an action with the panel marked busy, then refreshes; a failure's text is the message.
  async function runAction(step) {
    if (decision.pending) return;
    decision.pending = true;
    syncEnabling();
    try {
      await step();
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      decision.pending = false;
      syncEnabling();
      pageTimers.runNow('decisionStatus');
    }
  }

  function chooseAssets() {
    return runAction(async () => {
      const changed = await invoke('choose_decision_assets');
      setMessage(changed === true ? 'Saved local asset locations. Enable managed startup when ready.' : 'No change.');
    });
  }

  function formValues() {
    const p = decision.parts;
    return {
      enabled: p.enabled.checked,
      automatic: p.automatic.checked,
      autoToolRanking: p.autoToolRanking.checked,
      profile: p.profile.value,
      idleSeconds: p.idleSeconds.value,
      visionIdleSeconds: p.visionIdleSeconds.value,
    };
  }

  function apply() {
    const p = decision.parts;
    const invalid = [p.idleSeconds, p.visionIdleSeconds].find((field) => !field.checkValidity());
    if (invalid) {
      invalid.reportValidity();
      return undefined;
    }
    return runAction(async () => {
      fillSettings(await invoke('set_decision_settings', { settings: settingsToSend(formValues()) }));
      setMessage('Saved. Existing managed provider drains on disable or idle change. Vision applies next load.');
    });
  }

  function testDecision() {
    return runAction(async () => {
      setMessage('Testing…');
      setMessage(testResultText(await invoke('test_decision_engine')));
    });
  }

  function onEdit(event) {
    if (!(event.target instanceof HTMLElement) || !event.target.dataset.decisionField) return;
    decision.dirty = true;
    syncEnabling();
  }

  function start() {
    const grid = document.querySelector('#modelsSection .models-grid');
    if (!grid) return;
    decision.parts = buildPanel(grid);
    const p = decision.parts;
    p.panel.addEventListener('input', onEdit);
    p.panel.addEventListener('change', onEdit);
    p.choose.addEventListener('click', chooseAssets);
    p.apply.addEventListener('click', apply);
    p.test.addEventListener('click', testDecision);
    syncEnabling();
    pageTimers.every('decisionStatus', { period: REFRESH_MS, firstDelay: 0, when: mayRefresh, run: refresh });
  }

  start();
})();
