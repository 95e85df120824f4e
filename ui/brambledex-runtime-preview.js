'use strict';

// The BrambleDex engine in the page: the engine selector card of Runtime & performance (choose
// llama.cpp or BrambleDex, apply the choice, verify the pinned BrambleDex Lab executable without
// starting it) and the controller, the one place that starts, stops and watches the managed
// BrambleDex runtime. The controller polls the runtime status every 3 s and tells the page by
// document events ("brambledex-managed-status", "brambledex-runtime-selected",
// "brambledex-memory-status-unavailable"). The rules come first (exported under node), then the
// selector and the controller. Publishes `vellumoBrambleDex` {refresh, loadModel, unloadModel,
// isBusy, setEngineChoice}.

(function brambleDexRuntimeScript(root) {
  // The pinned Lab candidate and the SHA-256 of its executable: the same values the core pins.
  const CANDIDATE = 'brambledex_v0_2_20_bramble_12_sm60_lab';
  const PINNED_SHA = '0000000000000000000000000000000000000000000000000000000000000000';
  const BUILD_VERSION = 'v0.2.20-bramble.12';
  const MAX_GATES = 16;
  const MAX_GATE_CHARS = 240;
  const REFRESH_MS = 3000;
  const POWER_PERMISSION_MARKER = 'GPU_POWER_PERMISSION_REQUIRED:';
  const INVALID_RECEIPT = 'Invalid or unsafe preview receipt';
  const OPERATION_RUNNING = 'A runtime operation is already in progress';
  const POWER_APPROVAL =
    'Approve Windows Administrator access to restore the P100 power limit, then model loading will retry.';

  function isGate(gate) {
    return typeof gate === 'string' && gate.trim() !== '' && gate.length <= MAX_GATE_CHARS;
  }

  // The pinned Lab receipt when it proves exactly the pinned build and allows nothing; otherwise
  // throws "Invalid or unsafe preview receipt".
  function checkPreviewReceipt(receipt) {
    const r = receipt && typeof receipt === 'object' ? receipt : {};
    const gates = r.remaining_gates;
    const valid = r.candidate_id === CANDIDATE && r.status === 'verified_preview' && r.binary_verified === true &&
      r.stable_default === 'llama.cpp' && r.build_version === BUILD_VERSION && r.sm === 60 &&
      r.binary_sha256 === PINNED_SHA && r.ready_to_launch === false && r.approved_for_activation === false &&
      Array.isArray(gates) && gates.length >= 1 && gates.length <= MAX_GATES && gates.every(isGate);
    if (!valid) throw new Error(INVALID_RECEIPT);
    return r;
  }

  function identityText(receipt) {
    return `${receipt.build_version} · CUDA SM${receipt.sm} · SHA-256 ${receipt.binary_sha256}`;
  }

  function selectionText(engine) {
    return engine === 'brambledex'
      ? 'BrambleDex selected for inspection. Apply runtime to switch; verification does not load.'
      : 'llama.cpp selected for inspection. Apply runtime to switch.';
  }

  const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

  // The status line of a status read while BrambleDex is selected: the detail and the health.
  function controllerStatusText(status) {
    let text = typeof status.detail === 'string' ? status.detail : '';
    const health = status.runtimeHealth && typeof status.runtimeHealth === 'object' ? status.runtimeHealth : null;
    if (!health || typeof health.state !== 'string') return text;
    text += ` · GPU health: ${health.state.toUpperCase()}`;
    if (isNumber(health.temperature)) text += ` · ${health.temperature}°C`;
    if (isNumber(health.age_seconds)) text += ` · sample ${health.age_seconds.toFixed(1)}s old`;
    if (health.source) text += ` · ${health.source}`;
    if (health.reason) text += ` · ${health.reason}`;
    return text;
  }

  // The slot limit of the chosen radio button's value: 1 to 4, anything else 4.
  function slotLimitValue(value) {
    const n = Number(value);
    return Number.isInteger(n) && n >= 1 && n <= 4 && String(value).trim() !== '' ? n : 4;
  }

  // The power panel's wanted limit: an integer text 1 to 1000, else null (the driver minimum).
  function powerLimitValue(text) {
    if (typeof text !== 'string' || !/^\d+$/.test(text)) return null;
    const n = Number(text);
    return n >= 1 && n <= 1000 ? n : null;
  }

  // The watts the start-up power restore is asked for before a retried load, or null when the
  // P100's reading gives no safe value (then the load's first error stands).
  function powerRetryWatts(reading, powerLimitW) {
    const r = reading && typeof reading === 'object' ? reading : {};
    const lo = r.powerMinW;
    const hi = r.powerMaxW;
    const watts = powerLimitW !== null && powerLimitW !== undefined ? powerLimitW : lo;
    const whole = [lo, hi, watts].every(Number.isInteger);
    return whole && lo >= 1 && hi <= 1000 && lo <= watts && watts <= hi ? watts : null;
  }

  function needsPowerSetup(error, allowPowerSetup) {
    return allowPowerSetup === true && errorText(error).includes(POWER_PERMISSION_MARKER);
  }

  const rules = {
    CANDIDATE,
    PINNED_SHA,
    checkPreviewReceipt,
    identityText,
    selectionText,
    controllerStatusText,
    slotLimitValue,
    powerLimitValue,
    powerRetryWatts,
    needsPowerSetup,
  };
  const errorText = typeof root.errorText === 'function' ? root.errorText : require('./app.js').errorText;
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // ----- The selector ------------------------------------------------------------------------

  const els = {
    select: byId('runtimeEngineSelect'),
    apply: byId('runtimeEngineApplyButton'),
    verify: byId('runtimeEngineVerifyButton'),
    reset: byId('runtimeEngineResetButton'),
    badge: byId('runtimeEngineBadge'),
    status: byId('runtimeEngineStatus'),
    identity: byId('runtimeEngineIdentity'),
    scope: byId('runtimeEngineScope'),
    gates: byId('runtimeEngineGates'),
  };
  // Every change of the select raises the counter; a verification whose counter is no longer
  // current drops its result.
  const selection = { counter: 0 };

  function setStatusLine(text) {
    if (els.status) els.status.textContent = String(text == null ? '' : text);
  }

  function clearDetails() {
    els.identity.hidden = true;
    els.identity.textContent = '';
    els.scope.hidden = true;
    els.gates.replaceChildren();
  }

  function onSelectionChange() {
    selection.counter += 1;
    clearDetails();
    els.verify.disabled = els.select.value !== 'brambledex';
    setStatusLine(selectionText(els.select.value));
  }

  function chooseEngine(engine) {
    els.select.value = engine === 'brambledex' ? 'brambledex' : 'llama_cpp';
    onSelectionChange();
  }

  async function verifyBinary() {
    if (els.select.value !== 'brambledex' || els.verify.disabled) return;
    const ticket = ++selection.counter;
    clearDetails();
    els.verify.disabled = true;
    setStatusLine('Verifying pinned BrambleDex binary. No engine launch.');
    try {
      if (!shellBridge()) throw new Error('Native preview unavailable');
      const receipt = checkPreviewReceipt(await invoke('inspect_pinned_brambledex_lab_candidate'));
      if (ticket !== selection.counter) return;
      setStatusLine('Binary verified. Use selected runtime and Load model to start.');
      els.identity.textContent = identityText(receipt);
      els.gates.replaceChildren(...receipt.remaining_gates.map((gate) => {
        const item = document.createElement('li');
        item.textContent = gate;
        return item;
      }));
      els.identity.hidden = false;
      els.scope.hidden = false;
    } catch (error) {
      if (ticket !== selection.counter) return;
      clearDetails();
      setStatusLine(`Preview blocked: ${withFullStop(errorText(error))} No runtime change.`);
    } finally {
      if (ticket === selection.counter) els.verify.disabled = els.select.value !== 'brambledex';
    }
  }

  const selectorBound = Object.values(els).every(Boolean);
  if (selectorBound) {
    els.select.addEventListener('change', onSelectionChange);
    els.reset.addEventListener('click', () => chooseEngine('llama_cpp'));
    els.verify.addEventListener('click', verifyBinary);
    onSelectionChange();
  }

  // ----- The controller ----------------------------------------------------------------------

  // busy: an apply or a load runs; selected: BrambleDex is the chosen engine; phase: the last
  // one read; ticket: raised by every refresh, so the answers of older refreshes are dropped.
  const controller = { busy: false, selected: false, phase: 'not_selected', initialized: false, ticket: 0 };
  const ACTIVE_PHASES = ['ready', 'loading', 'recovering'];

  function dispatch(name, detail) {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  }

  // The controller's own Load and Unload buttons, when the page has them (this page has none).
  function updateEnabling() {
    els.badge.textContent = controller.selected ? 'BRAMBLEDEX' : 'LLAMA.CPP';
    els.apply.disabled = controller.busy;
    const active = ACTIVE_PHASES.includes(controller.phase);
    const load = byId('brambleDexLoadButton');
    if (load) load.disabled = controller.busy || !controller.selected || active;
    const unload = byId('brambleDexUnloadButton');
    if (unload) unload.disabled = !controller.selected || (!controller.busy && !active);
  }

  async function refresh() {
    const ticket = ++controller.ticket;
    try {
      const status = await invoke('brambledex_runtime_status');
      if (ticket !== controller.ticket) return;
      if (!status || typeof status !== 'object') throw new Error('BrambleDex status unavailable');
      const selected = status.phase !== 'not_selected';
      const flipped = !controller.initialized || selected !== controller.selected;
      controller.initialized = true;
      controller.selected = selected;
      controller.phase = status.phase;
      if (flipped) chooseEngine(selected ? 'brambledex' : 'llama_cpp');
      if (selected) setStatusLine(controllerStatusText(status));
      updateEnabling();
      dispatch('brambledex-managed-status', Object.assign({}, status, { selected }));
    } catch (error) {
      if (ticket !== controller.ticket) return;
      setStatusLine(errorText(error));
      dispatch('brambledex-memory-status-unavailable', { selected: controller.selected });
    }
  }

  // The answer of `work` (or its error's text) on the status line; errors reach the caller.
  async function reported(work) {
    try {
      const answer = await work();
      setStatusLine(answer);
      return answer;
    } catch (error) {
      setStatusLine(errorText(error));
      throw error;
    }
  }

  // Apply and load run one at a time; their answers are reported and a refresh follows.
  async function runOperation(operation) {
    if (controller.busy) throw new Error(OPERATION_RUNNING);
    controller.busy = true;
    updateEnabling();
    try {
      return await reported(operation);
    } finally {
      controller.busy = false;
      updateEnabling();
      refresh();
    }
  }

  function applySelection() {
    return runOperation(async () => {
      const enabled = els.select.value === 'brambledex';
      const answer = await invoke('select_brambledex_runtime', { enabled });
      controller.selected = enabled;
      controller.phase = enabled ? 'stopped' : 'not_selected';
      dispatch('brambledex-runtime-selected', { enabled });
      return answer;
    });
  }

  function startArgs() {
    const radio = document.querySelector('input[name="brambleSlotLimit"]:checked');
    const power = byId('bramblePowerControl');
    return {
      slotLimit: slotLimitValue(radio ? radio.value : ''),
      powerLimitW: powerLimitValue(power ? power.dataset.powerLimitW : ''),
    };
  }

  function setPowerStatus(text) {
    const line = byId('bramblePowerStartupStatus');
    if (line) line.textContent = String(text);
  }

  // The P100's start-up power restore after a start refused for want of administrator rights;
  // answers false when the reading gives no safe watts (the start's error then stands).
  async function restoreBootPower(powerLimitW) {
    let watts = null;
    try {
      watts = powerRetryWatts(pinnedP100Reading(await invoke('get_gpu_thermals')), powerLimitW);
    } catch (_) {
      watts = null;
    }
    if (watts === null) return false;
    setStatusLine(POWER_APPROVAL);
    setPowerStatus(POWER_APPROVAL);
    try {
      setPowerStatus(await invoke('configure_p100_boot_power', { watts, remove: false }));
    } catch (error) {
      setPowerStatus(errorText(error));
      throw error;
    }
    return true;
  }

  // Starts the runtime with the page's slot and power limits. Only a load the user started may
  // raise the administrator prompt (`allowPowerSetup`), never the start-up auto-load.
  function loadModel({ allowPowerSetup = false } = {}) {
    return runOperation(async () => {
      const args = startArgs();
      try {
        return await invoke('start_brambledex_runtime', args);
      } catch (error) {
        if (!needsPowerSetup(error, allowPowerSetup) || !(await restoreBootPower(args.powerLimitW))) throw error;
        return invoke('start_brambledex_runtime', args);
      }
    });
  }

  // Outside the operation wrapper, so it also cancels a load that runs.
  async function unloadModel() {
    try {
      return await reported(() => invoke('stop_brambledex_runtime'));
    } finally {
      refresh();
    }
  }

  if (!selectorBound) return;
  els.apply.addEventListener('click', () => applySelection().catch(() => {}));
  root.vellumoBrambleDex = Object.freeze({
    refresh,
    loadModel,
    unloadModel,
    isBusy: () => controller.busy,
    setEngineChoice: chooseEngine,
  });
  updateEnabling();
  refresh();
  pageTimers.every('brambledexStatus', { period: REFRESH_MS, run: refresh });
})(globalThis);
