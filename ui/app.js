'use strict';

// The page shell and its workspaces' panels. Sections follow the page's structure: constants, the
// shell's pure rules (exported for node --test), the way to the core, the page state and its
// stored record, the frame (workspaces, accent, status), the one timer scheduler, load progress
// and the runtime refresh, start-up, then one section per panel in this order: the chat, the
// Model library, Runtime & performance, the vision panel, the backend connection dialog, the
// BrambleDex model controls, GPU telemetry, the virtual GPU and smart prefix panels, Activity &
// diagnostics and the request queue, each with its own rules first. The DOM part runs only in a window; under node only the
// pure rules are loaded.

// ---------------------------------------------------------------------------------------------
// Constants: storage keys, workspaces, modes and the theme's accents.

const SETTINGS_KEY = 'vellumo.settings.v2';
const WORKSPACE_STORAGE_KEY = 'vellumo.activeWorkspace.v1';
const SETTINGS_VERSION = 3;

const DESKTOP_RUNTIME_UNAVAILABLE =
  'Desktop runtime unavailable: open Vellumo as the Windows application to use this page';

const WORKSPACES = [
  {
    id: 'chatSection',
    label: 'Chat',
    title: 'Chat workspace',
    subtitle: 'Think, ask, and generate with your local model.',
    kicker: 'WORKSPACE / CHAT',
  },
  {
    id: 'modelsSection',
    label: 'Models',
    title: 'Model library',
    subtitle: 'Load and manage your local GGUF inference model.',
    kicker: 'WORKSPACE / MODELS',
  },
  {
    id: 'hubSection',
    label: 'Hugging Face',
    title: 'Discover models',
    subtitle: 'Find and download GGUF quantizations from Hugging Face.',
    kicker: 'WORKSPACE / HUGGING FACE',
  },
  {
    id: 'runtimeSection',
    label: 'Runtime',
    title: 'Runtime & performance',
    subtitle: 'Tune memory placement, acceleration, and context size.',
    kicker: 'SYSTEM / RUNTIME',
  },
  {
    id: 'logsSection',
    label: 'Activity Logs',
    title: 'Activity & diagnostics',
    subtitle: 'Trace API calls, inference stages, and engine output.',
    kicker: 'SYSTEM / ACTIVITY LOGS',
  },
  {
    id: 'analyticsSection',
    label: 'Token Analytics',
    title: 'Token analytics',
    subtitle: 'Explore daily and hourly token usage by model.',
    kicker: 'SYSTEM / TOKEN ANALYTICS',
  },
];

const BACKEND_MODES = ['local', 'tandrel2', 'external', 'fenn4', 'brambledex'];
const PERFORMANCE_MODES = ['auto', 'speed', 'size'];
const PERFORMANCE_PROFILES = { auto: 'Auto', speed: 'Max speed', size: 'Max model size' };
const TURBO_FIT_BADGES = { auto: 'AUTO', speed: 'SPEED', size: 'SIZE' };
const CONTEXT_CHOICES = [4096, 8192, 16384, 32768, 65536];
const PARALLEL_SLOT_CHOICES = [1, 2, 3];
const BRAMBLEDEX_SLOT_CHOICES = [1, 2, 3, 4];
const SPECULATIVE_MODES = ['normal', 'ngram', 'auto', 'draft', 'mtp'];
const DRAFT_TOKEN_CHOICES = [1, 2, 3, 4, 6, 8];

const DEFAULT_CONTEXT = 65536;
const DEFAULT_BACKEND_BASE = 'http://127.0.0.1:11436/v1';
const DEFAULT_PUBLIC_API = 'http://127.0.0.1:11435/v1';
const DEFAULT_MODEL_ID = 'local-model';

const accents = [
  ['#8b5cf6', '#a78bfa'],
  ['#06b6d4', '#67e8f9'],
  ['#10b981', '#6ee7b7'],
  ['#f97316', '#fdba74'],
];

// A load whose progress frames stop for longer than this is taken as over.
const LOAD_PROGRESS_STALE_MS = 120000;

const NEMOTRON_FILE_NAME = 'nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf';

const CONTEXT_SAFETY_RATIO = 0.75;
const CHARS_PER_TOKEN = 4;

// ---------------------------------------------------------------------------------------------
// Pure rules: texts, read-back, trimming, the delta rule and the stream reader. No DOM, no state.

function isLocalBackendMode(mode) {
  return mode === 'tandrel2' || mode === 'local';
}

function escapeHtml(text) {
  return String(text == null ? '' : text).replace(/[&<>'"]/g, (c) => ({
    '&': '&amp;',
    '<': '&lt;',
    '>': '&gt;',
    "'": '&#39;',
    '"': '&quot;',
  })[c]);
}

function formatGiB(bytes) {
  return (Number(bytes) / 1024 ** 3).toFixed(2) + ' GB';
}

// The text of a rejection or a thrown value, as shown after a panel's prefix.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// An error text inside a sentence of a template: the template's full stop is added only when the
// text has none of its own, so "… failed." never reads "… failed..".
function withFullStop(text) {
  const value = String(text);
  return /\.\s*$/.test(value) ? value.replace(/\s+$/, '') : value + '.';
}

function displayAppVersion(version) {
  const text = String(version == null ? '' : version);
  const match = /^(\d+)\.(\d+)\.(\d+)$/.exec(text);
  if (!match) return text;
  const width = text.startsWith('0.6.') ? 2 : 3;
  return `${match[1]}.${match[2]}.${match[3].padStart(width, '0')}`;
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

function formatLastEvent(ms, now = Date.now()) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return 'ไม่มีเหตุการณ์';
  const seconds = Math.max(0, Math.floor((now - ms) / 1000));
  if (seconds < 60) return `เหตุการณ์ล่าสุด ${seconds} วินาทีที่แล้ว`;
  if (seconds < 3600) return `เหตุการณ์ล่าสุด ${Math.round(seconds / 60)} นาทีที่แล้ว`;
  const at = new Date(ms);
  return `เหตุการณ์ล่าสุด ${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}`;
}

function numericChoice(value, choices, acceptText) {
  let number = value;
  if (acceptText && typeof value === 'string' && value.trim() !== '') number = Number(value);
  return typeof number === 'number' && choices.includes(number) ? number : undefined;
}

function nonEmptyString(value) {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function readSpeculativeMode(record) {
  const stored = record.speculativeMode;
  const enabled = record.speculativeDecoding;
  if (SPECULATIVE_MODES.includes(stored) && enabled !== false) return stored;
  if (enabled === true) return stored === 'draft' ? 'draft' : 'ngram';
  return 'normal';
}

// The stored record's values that pass their read-back rules, over the given defaults. The
// answer's `legacyApiKey` is a key a record of an older page still held.
function settingsFromRecord(record, defaults) {
  const out = Object.assign({}, defaults);
  if (!record || typeof record !== 'object' || Array.isArray(record)) return out;
  if (Number.isInteger(record.accentIndex) && record.accentIndex >= 0) out.accentIndex = record.accentIndex;
  if (PERFORMANCE_MODES.includes(record.mode)) out.mode = record.mode;
  const context = numericChoice(record.context, CONTEXT_CHOICES, true);
  if (context !== undefined) out.context = context;
  const slots = numericChoice(record.parallelSlots, PARALLEL_SLOT_CHOICES, true);
  if (slots !== undefined) out.parallelSlots = slots;
  const brambleSlots = numericChoice(record.brambledexSlotLimit, BRAMBLEDEX_SLOT_CHOICES, false);
  if (brambleSlots !== undefined) out.brambledexSlotLimit = brambleSlots;
  const watts = record.brambledexPowerLimitW;
  out.brambledexPowerLimitW = Number.isInteger(watts) && watts >= 1 && watts <= 1000 ? watts : null;
  out.speculativeMode = readSpeculativeMode(record);
  out.draftModelPath = typeof record.draftModelPath === 'string' ? record.draftModelPath : '';
  out.draftTokens = numericChoice(record.draftTokens, DRAFT_TOKEN_CHOICES, false) || 3;
  out.flashAttention = record.flashAttention !== false;
  out.autoStartModel = record.autoStartModel !== false;
  if (typeof record.hfDownloadFolder === 'string') out.hfDownloadFolder = record.hfDownloadFolder;
  const version = Number(record.settingsVersion) || 1;
  if (typeof record.backendMode === 'string') {
    out.backendMode = version < 3 && record.backendMode === 'local' ? 'tandrel2' : record.backendMode;
  }
  if (typeof record.backendBaseUrl === 'string') out.backendBaseUrl = record.backendBaseUrl;
  if (nonEmptyString(record.modelId)) out.modelId = record.modelId;
  if (typeof record.llamaServerPath === 'string') out.llamaServerPath = record.llamaServerPath;
  if (nonEmptyString(record.selectedModelPath)) {
    out.selectedModelPath = record.selectedModelPath;
    out.selectedModelName = nonEmptyString(record.selectedModelName) || nonEmptyString(out.modelId) ||
      'Selected GGUF';
    const size = record.selectedModelSize;
    out.selectedModelSize = typeof size === 'number' && Number.isFinite(size) && size >= 0 ? size : 0;
  }
  if (typeof record.apiKey === 'string') out.legacyApiKey = record.apiKey;
  return out;
}

// The record written from the page state, keys in their written order. It never holds a key.
function settingsRecord(s) {
  return {
    accentIndex: s.accentIndex,
    mode: s.mode,
    context: s.context,
    parallelSlots: s.parallelSlots,
    brambledexSlotLimit: s.brambledexSlotLimit,
    brambledexPowerLimitW: s.brambledexPowerLimitW,
    speculativeDecoding: s.speculativeMode !== 'normal',
    speculativeMode: s.speculativeMode,
    draftModelPath: s.draftModelPath,
    draftTokens: s.draftTokens,
    flashAttention: s.flashAttention,
    autoStartModel: s.autoStartModel,
    hfDownloadFolder: s.hfDownloadFolder,
    settingsVersion: SETTINGS_VERSION,
    backendMode: s.backendMode,
    backendBaseUrl: s.backendBaseUrl,
    modelId: s.modelId,
    llamaServerPath: s.llamaServerPath,
    selectedModelPath: s.selectedModelPath,
    selectedModelName: s.selectedModelName,
    selectedModelSize: s.selectedModelSize,
  };
}

function parseSettingsText(text) {
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch (_) {
    return null;
  }
}

function contextHintText(tokens, effective) {
  return `${Math.round(tokens / 1024)}K ${effective ? 'effective context' : 'context'}`;
}

// The composer hint after the engine came or went without the page's own load (a load by a
// command, an idle unload): the running engine's context, else the preference.
function engineContextHint(info, preferred) {
  const running = info && info.modelReady === true && isNumber(info.contextWindow) && info.contextWindow > 0;
  return running ? contextHintText(info.contextWindow, true) : contextHintText(preferred, false);
}

// The slots the tokens are reserved for: the running engine's slots and context while the core
// reports a model ready with its plan, else the selected ones, which the next load takes.
function slotReservation(info, selected) {
  const plan = info && info.modelReady === true ? info.runtimePlan : null;
  if (!plan) return { slots: selected.parallelSlots, context: selected.context };
  return {
    slots: isNumber(plan.parallelSlots) && plan.parallelSlots > 0 ? plan.parallelSlots : 1,
    context: isNumber(info.contextWindow) && info.contextWindow > 0 ? info.contextWindow : selected.context,
  };
}

function slotsHintText({ slots, context }) {
  return `Each slot retains the selected context. ${slots} × ${kiloTokens(context)}K reserves ` +
    `${groupDigits(slots * context)} total tokens and requires more RAM/VRAM; ` +
    'changes take effect after a safe model reload.';
}

// The status line for the latest runtime info, or null when the line is left as it is.
// `view` holds the page's side: backendMode, modelLoaded, loadProgressActive, autoStartModel,
// autoStartPending (start-up has not yet run the auto-start), selectedModelPath, mode, and the
// BrambleDex fields phase, detail, admissionReason, health.
function runtimeStatusLine(info, view, now = Date.now()) {
  const runtime = info || {};
  if (view.backendMode === 'brambledex') {
    const phase = view.brambledexPhase;
    const loading = view.loadProgressActive || phase === 'loading' || phase === 'recovering';
    const degraded = view.brambledexRuntimeHealth && view.brambledexRuntimeHealth.state === 'degraded';
    const reason = view.brambledexAdmissionReason;
    if (view.modelLoaded && !loading) {
      const text = reason || (degraded ? 'BrambleDex degraded · GPU telemetry retrying' : 'BrambleDex ready · 64K');
      return { text, kind: reason || degraded ? 'warn' : 'ok' };
    }
    if (phase === 'loading' || phase === 'recovering' || runtime.modelLoadActive === true) {
      return { text: 'BrambleDex loading…', kind: 'warn' };
    }
    if (view.loadProgressActive) return null;
    return {
      text: view.brambledexDetail || 'BrambleDex selected · Load model',
      kind: phase === 'error' ? 'bad' : 'warn',
    };
  }
  if (view.backendMode === 'fenn4') {
    return view.modelLoaded
      ? { text: 'Fenn4 120B ready (64K)', kind: 'ok' }
      : { text: 'Fenn4 120B starting or offline', kind: 'warn' };
  }
  const age = formatLastEvent(runtime.lastEventMs, now);
  if (runtime.modelReady === true || view.modelLoaded) {
    return { text: `Model running · ${PERFORMANCE_PROFILES[view.mode] || 'Auto'} · ${age}`, kind: 'ok' };
  }
  const coreMode = runtime.backend && runtime.backend.mode;
  let text;
  if (coreMode === 'external') text = `Configure API backend · ${age}`;
  else if (view.selectedModelPath) {
    text = view.autoStartModel && view.autoStartPending
      ? 'Starting saved model automatically…'
      : `Model selected — click Load model · ${age}`;
  } else if (runtime.llamaServerFound) text = 'Choose and load a GGUF model';
  else text = `Runtime installs automatically on first load · ${age}`;
  return { text, kind: 'warn' };
}

function frameAgeText(updatedAt, now) {
  const at = typeof updatedAt === 'number' && Number.isFinite(updatedAt) ? updatedAt : now;
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  return seconds === 0 ? ' · บัดนี้' : ` · ${seconds} วิที่แล้ว`;
}

// How one "runtime-progress" frame is shown, and whether it ends the load display.
function progressFrameView(frame, now = Date.now()) {
  const stage = String(frame.stage == null ? '' : frame.stage);
  const detail = frame.detail ? String(frame.detail) : '';
  const hasPercent = typeof frame.percent === 'number' && Number.isFinite(frame.percent);
  const failed = /fail/i.test(stage);
  return {
    text: detail ? `${stage} — ${detail}` : stage,
    percent: hasPercent ? frame.percent : null,
    percentText: hasPercent ? `${frame.percent}%` : null,
    ageText: frameAgeText(frame.updatedAt, now),
    failed,
    terminal: failed || (hasPercent && frame.percent >= 100) || /ready|unloaded/i.test(stage),
    detail: detail || stage,
  };
}

function isNemotronOnDriveE(path, name) {
  return typeof name === 'string' && name.toLowerCase() === NEMOTRON_FILE_NAME &&
    typeof path === 'string' && /^[eE]:[\\/]/.test(path);
}

// The Nemotron migration's virtual-GPU settings: CPU and RAM with thermal protection, the
// thresholds as configured (the core's defaults when none were read).
function nemotronVgpuConfig(current) {
  const c = current || {};
  return Object.assign({
    mode: 'cpu-ram',
    thermalProtection: true,
    p100CoolingVerified: c.p100CoolingVerified === true,
  }, vgpuThresholds(c));
}

// The oldest messages go until the history fits the context's character budget; the newest stays,
// even alone over the budget.
function trimConversationForContext(messages, context) {
  const tokens = Math.max(1024, typeof context === 'number' && context > 0 ? context : DEFAULT_CONTEXT);
  const budget = Math.floor(tokens * CONTEXT_SAFETY_RATIO) * CHARS_PER_TOKEN;
  const kept = messages.slice();
  let total = kept.reduce((sum, m) => sum + String(m.content).length, 0);
  while (total > budget && kept.length > 1) total -= String(kept.shift().content).length;
  return kept;
}

function chatRequestBody(modelId, messages, backendMode) {
  const body = {
    model: modelId || DEFAULT_MODEL_ID,
    messages: messages.map((m) => ({ role: m.role, content: m.content })),
    stream: true,
    temperature: 0.7,
  };
  if (isLocalBackendMode(backendMode)) body.chat_template_kwargs = { enable_thinking: false };
  return body;
}

// The text of one chat event or reply: the first present of the answer and reasoning fields.
function extractDelta(chunk) {
  const choice = chunk && Array.isArray(chunk.choices) ? chunk.choices[0] : undefined;
  if (!choice || typeof choice !== 'object') return '';
  const delta = choice.delta || {};
  const message = choice.message || {};
  for (const value of [delta.content, message.content, delta.reasoning_content, message.reasoning_content, choice.text]) {
    if (value !== undefined && value !== null) return typeof value === 'string' ? value : '';
  }
  return '';
}

function httpErrorText(status, statusText, bodyText) {
  let detail;
  const text = typeof bodyText === 'string' ? bodyText : '';
  try {
    const body = JSON.parse(text);
    const message = body && body.error && body.error.message;
    detail = typeof message === 'string' && message !== '' ? message : JSON.stringify(body);
  } catch (_) {
    detail = text.trim() !== '' ? text : statusText;
  }
  return detail ? `HTTP ${status}: ${detail}` : `HTTP ${status}`;
}

// Server-sent events read from a byte stream: UTF-8 decoded across chunks, split at line feeds, an
// unfinished line kept for the next chunk; `push` and `finish` answer the parsed data objects.
class EventStreamReader {
  constructor() {
    this.decoder = new TextDecoder('utf-8');
    this.pending = '';
  }

  push(bytes) {
    this.pending += this.decoder.decode(bytes, { stream: true });
    const lines = this.pending.split('\n');
    this.pending = lines.pop();
    return EventStreamReader.parseLines(lines);
  }

  finish() {
    const rest = this.pending + this.decoder.decode();
    this.pending = '';
    return EventStreamReader.parseLines(rest.split('\n'));
  }

  static parseLines(lines) {
    const events = [];
    for (const raw of lines) {
      const line = raw.trim();
      if (!line.startsWith('data:')) continue;
      const data = line.slice(5).trim();
      if (data === '' || data === '[DONE]') continue;
      try {
        events.push(JSON.parse(data));
      } catch (_) {
        // Not JSON: skipped like a comment line.
      }
    }
    return events;
  }
}

function speculativeText(plan) {
  const mode = plan && plan.speculativeMode;
  if (mode === 'draft-mtp') return 'MTP enabled';
  if (mode === 'draft-simple') return 'Draft enabled';
  if (mode === 'ngram-simple') return 'N-gram enabled';
  return 'Normal / disabled';
}

// The speed display of one answer so far. Times in ms; `characters` is the answer's length.
function inferenceMetricsView({ start, firstToken, characters, timings, now, profile, plan }) {
  const t = timings && typeof timings === 'object' ? timings : {};
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const view = { ttft: null, output: null, prompt: null, rows: null };
  if (isNumber(firstToken)) view.ttft = ((firstToken - start) / 1000).toFixed(2);
  if (isNumber(t.predicted_per_second)) view.output = t.predicted_per_second.toFixed(1);
  else if (isNumber(firstToken) && characters > 0) {
    const seconds = (now - firstToken) / 1000;
    if (seconds > 0.25) view.output = '~' + (characters / CHARS_PER_TOKEN / seconds).toFixed(1);
  }
  if (isNumber(t.prompt_per_second)) view.prompt = t.prompt_per_second.toFixed(1);
  if (view.output !== null) {
    view.rows = [[profile, `${view.output} tok/s`]];
    if (view.ttft !== null) view.rows.push(['TTFT', `${view.ttft} sec`]);
    view.rows.push(['Speculative', speculativeText(plan)]);
  }
  return view;
}

// ---------------------------------------------------------------------------------------------
// The one timer scheduler: every periodic refresh of the page registers here with its period, its
// condition and the in-flight guard that keeps it from overlapping itself.

function createScheduler(timers) {
  const tasks = new Map();

  function fire(task) {
    if (task.inFlight) return Promise.resolve(false);
    if (task.when && !task.when()) return Promise.resolve(false);
    task.inFlight = true;
    let result;
    try {
      result = task.run();
    } catch (_) {
      result = undefined;
    }
    return Promise.resolve(result)
      .catch(() => {})
      .then(() => {
        task.inFlight = false;
        return true;
      });
  }

  return {
    // Runs `run` after `firstDelay` ms (the period when absent), then every `period` ms, while
    // `when` (optional) allows it and the previous run has ended.
    every(name, { period, firstDelay, when, run }) {
      const task = { name, period, when, run, inFlight: false, timer: null, repeating: false };
      tasks.set(name, task);
      task.timer = timers.setTimeout(() => {
        fire(task);
        task.repeating = true;
        task.timer = timers.setInterval(() => fire(task), period);
      }, firstDelay === undefined ? period : firstDelay);
    },
    // One run now, outside the period; refused like a tick while one is in flight or `when` says no.
    runNow(name) {
      const task = tasks.get(name);
      return task ? fire(task) : Promise.resolve(false);
    },
    // Runs `run` once after `delay` ms; a pending run of the same name is replaced.
    after(name, delay, run) {
      this.cancel(name);
      const task = { name, run, inFlight: false, timer: null, repeating: false };
      tasks.set(name, task);
      task.timer = timers.setTimeout(() => {
        tasks.delete(name);
        fire(task);
      }, delay);
    },
    // Ends a periodic task or a pending one-off run; a run in flight finishes.
    cancel(name) {
      const task = tasks.get(name);
      if (!task) return;
      tasks.delete(name);
      if (task.repeating) timers.clearInterval(task.timer);
      else timers.clearTimeout(task.timer);
    },
    has(name) {
      return tasks.has(name);
    },
    // A promise that settles after `ms` (a poll's spacing).
    wait(ms) {
      return new Promise((resolve) => timers.setTimeout(resolve, ms));
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The page's calls into the core: the shell's command bridge and event subscription.

function shellBridge() {
  const shell = typeof window !== 'undefined' ? window.vellumoShell : undefined;
  return shell && typeof shell.invoke === 'function' ? shell : null;
}

// A promise of the command's value; rejects with the command's error text.
function invoke(command, args) {
  const shell = shellBridge();
  if (!shell) return Promise.reject(new Error(DESKTOP_RUNTIME_UNAVAILABLE));
  return Promise.resolve()
    .then(() => shell.invoke(command, args || {}))
    .catch((error) => {
      throw new Error(errorText(error));
    });
}

function canListen() {
  const shell = shellBridge();
  return Boolean(shell && typeof shell.listen === 'function');
}

// A promise of the unlisten function; nothing is subscribed without the shell.
function listen(event, handler) {
  if (!canListen()) return Promise.resolve(() => {});
  return Promise.resolve(window.vellumoShell.listen(event, (payload) => handler(payload)));
}

// Functions of later panels that the shell's steps call when they are present. Each name is a
// global of its panel's script (dotted names are methods of a panel's global object).
function panelCall(path, ...args) {
  let owner = globalThis;
  let target = globalThis;
  for (const part of path.split('.')) {
    owner = target;
    target = target == null ? undefined : target[part];
  }
  return typeof target === 'function' ? target.apply(owner, args) : undefined;
}

// ---------------------------------------------------------------------------------------------
// The page state shared by every page script, and its stored record.

const SETTINGS_DEFAULTS = {
  accentIndex: 0,
  mode: 'auto',
  context: DEFAULT_CONTEXT,
  parallelSlots: 3,
  brambledexSlotLimit: 4,
  brambledexPowerLimitW: null,
  speculativeMode: 'normal',
  draftModelPath: '',
  draftTokens: 3,
  flashAttention: true,
  autoStartModel: true,
  hfDownloadFolder: '',
  backendMode: 'tandrel2',
  backendBaseUrl: DEFAULT_BACKEND_BASE,
  modelId: DEFAULT_MODEL_ID,
  llamaServerPath: '',
  selectedModelPath: null,
  selectedModelName: null,
  selectedModelSize: 0,
};

const state = Object.assign({}, SETTINGS_DEFAULTS, {
  // Until start-up has run (or skipped) the auto-start: a saved model is then about to start.
  autoStartPending: true,
  modelLoaded: false,
  modelSelectionBusy: false,
  modelSelectionGeneration: 0,
  loadProgress: null,
  runtimePlan: null,
  runtimeSettingsDirty: false,
  hardware: null,
  runtimeInfo: null,
  brambledexActiveSlotLimit: 4,
  brambledexBatchSlots: 1,
  brambledexContextCheckpoint: false,
  brambledexLocalVision: false,
  brambledexVisionStatus: null,
  brambledexPowerReading: null,
  brambledexPhase: 'not_selected',
  brambledexDetail: '',
  brambledexRuntimeHealth: null,
  brambledexAdmissionReason: null,
  nativeBackendKnown: false,
  apiKey: '',
  publicApi: DEFAULT_PUBLIC_API,
  internalLlamaBase: DEFAULT_BACKEND_BASE,
  messages: [],
  monitorEntries: [],
  monitorFetchInFlight: false,
});

// Local storage is best effort: a failed read is no record, a failed write is ignored.
function loadPersistedSettings() {
  try {
    return parseSettingsText(window.localStorage.getItem(SETTINGS_KEY));
  } catch (_) {
    return null;
  }
}

function persistSettings() {
  try {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify(settingsRecord(state)));
  } catch (_) {
    // Storage full or refused: the running page keeps its settings.
  }
}

// Applies a read record to the page state; a legacy key is taken into the running page and the
// record rewritten without it at once.
function applyPersistedSettings(record) {
  const read = settingsFromRecord(record, SETTINGS_DEFAULTS);
  const legacyKey = read.legacyApiKey;
  delete read.legacyApiKey;
  Object.assign(state, read);
  if (legacyKey !== undefined) {
    state.apiKey = legacyKey;
    persistSettings();
  }
}

// ---------------------------------------------------------------------------------------------
// The frame: workspace switch, accent, the page runtime mode and the status line.

const workspaceFrame = {
  scrollPositions: new Map(),
  activeWorkspace: 'chatSection',
};

function byId(id) {
  return document.getElementById(id);
}

function setText(id, text) {
  const el = byId(id);
  if (el && el.textContent !== text) el.textContent = text;
}

function showPage(id, options = {}) {
  const workspace = WORKSPACES.find((w) => w.id === id);
  if (!workspace) return false;
  const main = byId('mainColumn');
  if (main) {
    workspaceFrame.scrollPositions.set(workspaceFrame.activeWorkspace, main.scrollTop);
  }
  for (const w of WORKSPACES) {
    const section = byId(w.id);
    if (!section) continue;
    const active = w.id === id;
    section.classList.toggle('is-active', active);
    if (active) section.removeAttribute('aria-hidden');
    else section.setAttribute('aria-hidden', 'true');
  }
  for (const button of document.querySelectorAll('.nav-item[data-page]')) {
    const active = button.dataset.page === id;
    button.classList.toggle('is-active', active);
    if (active) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  setText('workspaceTitle', workspace.title);
  setText('workspaceSubtitle', workspace.subtitle);
  setText('workspaceKicker', workspace.kicker);
  workspaceFrame.activeWorkspace = id;
  if (main) main.scrollTop = workspaceFrame.scrollPositions.get(id) || 0;
  if (options.persist !== false) {
    try {
      window.localStorage.setItem(WORKSPACE_STORAGE_KEY, id);
    } catch (_) {
      // The workspace is still shown; only its memory across restarts is lost.
    }
  }
  if (options.focus && id === 'chatSection') {
    const prompt = byId('promptInput');
    if (prompt) prompt.focus({ preventScroll: true });
  }
  runWorkspaceEntryActions(id);
  syncModelWorkspace();
  return true;
}

function pageVisible() {
  return document.visibilityState !== 'hidden';
}

function runWorkspaceEntryActions(id) {
  if (id === 'modelsSection') refreshGpuThermals();
  if (id === 'runtimeSection' && runtimeCompatibilityShown()) {
    refreshVgpuStatus();
    refreshSmartPrefixStatus();
  }
  if (pageVisible() && (id === 'modelsSection' || id === 'runtimeSection')) panelCall('refreshMonitorFeed');
  if (id === 'analyticsSection') panelCall('vellumoAnalytics.refresh', state.publicApi);
  if (id === 'logsSection') {
    renderLogView();
    loadInferenceLogs();
    pageTimers.runNow('requestQueue');
  }
}

function showStoredWorkspace() {
  let stored = null;
  try {
    stored = window.localStorage.getItem(WORKSPACE_STORAGE_KEY);
  } catch (_) {
    stored = null;
  }
  if (!stored || !showPage(stored, { persist: false })) syncModelWorkspace();
}

function setAccent(index) {
  const pair = accents[((index % accents.length) + accents.length) % accents.length];
  document.documentElement.style.setProperty('--accent', pair[0]);
  document.documentElement.style.setProperty('--accent-2', pair[1]);
}

function nextAccent() {
  state.accentIndex = (state.accentIndex + 1) % accents.length;
  setAccent(state.accentIndex);
  persistSettings();
}

// The page runtime mode: llama.cpp-only elements are hidden until the engine choice is known and
// while it is BrambleDex. Those elements show and hide themselves by their own classes; the
// attribute `hidden` and the class `runtime-incompatible` belong to this rule alone.
function pageRuntimeMode() {
  if (!state.nativeBackendKnown) return 'pending';
  return state.backendMode === 'brambledex' ? 'brambledex' : 'compatibility';
}

function syncModelWorkspace() {
  const mode = pageRuntimeMode();
  document.body.setAttribute('data-runtime-mode', mode);
  const incompatible = mode !== 'compatibility';
  for (const el of document.querySelectorAll('[data-legacy-model-ui]')) {
    el.hidden = incompatible;
    el.classList.toggle('runtime-incompatible', incompatible);
  }
}

const STATUS_KINDS = ['ok', 'warn', 'bad'];

function setStatus(text, kind) {
  const value = String(text);
  const chosen = STATUS_KINDS.includes(kind) ? kind : 'warn';
  for (const id of ['chatStatusDot', 'sidebarStatusDot']) {
    const dot = byId(id);
    if (!dot) continue;
    for (const k of STATUS_KINDS) dot.classList.toggle(`is-${k}`, k === chosen);
    dot.classList.toggle('is-glowing', chosen === 'ok' && id === 'sidebarStatusDot');
  }
  setText('chatStatusText', value);
  setText('sidebarStatusText', value);
  let title = 'Runtime status';
  if (chosen === 'ok') title = 'Runtime ready';
  else if (chosen === 'bad') title = 'Runtime needs attention';
  else if ((state.loadProgress && state.loadProgress.active) || state.brambledexPhase === 'loading') {
    title = 'Loading runtime';
  }
  setText('sidebarStatusTitle', title);
}

function statusView() {
  return {
    backendMode: state.backendMode,
    modelLoaded: state.modelLoaded,
    loadProgressActive: Boolean(state.loadProgress && state.loadProgress.active),
    autoStartModel: state.autoStartModel,
    autoStartPending: state.autoStartPending,
    selectedModelPath: state.selectedModelPath,
    mode: state.mode,
    brambledexPhase: state.brambledexPhase,
    brambledexDetail: state.brambledexDetail,
    brambledexRuntimeHealth: state.brambledexRuntimeHealth,
    brambledexAdmissionReason: state.brambledexAdmissionReason,
  };
}

function syncRuntimeStatus(info) {
  const line = runtimeStatusLine(info || state.runtimeInfo, statusView());
  if (line) setStatus(line.text, line.kind);
}

function showAppVersion() {
  invoke('get_app_version')
    .then((answer) => {
      const text = displayAppVersion(answer && answer.appVersion);
      const revision = answer && answer.buildRevision;
      setText('appVersionText', 'v' + text + (revision ? ' · ' + revision : ''));
      const button = byId('appVersionButton');
      if (button) button.title = 'Vellumo ' + text;
    })
    .catch((error) => {
      const button = byId('appVersionButton');
      if (button) button.title = 'Vellumo version unavailable: ' + errorText(error);
    });
}

// ---------------------------------------------------------------------------------------------
// Load progress ("runtime-progress" frames), the launch preferences' texts and the runtime info
// refresh.

function setTurboFitBadge(text) {
  setText('turboFitBadge', text);
  const badge = byId('turboFitBadge');
  if (badge) badge.classList.toggle('is-danger', text === 'ERROR');
}

function performanceBadge() {
  return TURBO_FIT_BADGES[state.mode] || 'AUTO';
}

function showLoadProgress(view) {
  const block = byId('loadProgress');
  const bar = byId('loadProgressBar');
  setText('loadProgressText', view.text);
  setText('loadProgressAge', view.ageText);
  if (view.percentText !== null) {
    setText('loadProgressPercent', view.percentText);
    if (bar) bar.style.width = `${Math.max(0, Math.min(100, view.percent))}%`;
  }
  if (bar) bar.classList.toggle('is-failed', view.failed);
  if (block) block.classList.add('is-active');
}

function hideLoadProgress(failed) {
  const block = byId('loadProgress');
  const bar = byId('loadProgressBar');
  if (bar) bar.classList.toggle('is-failed', Boolean(failed));
  if (block) block.classList.remove('is-active');
}

function clearLoadProgress(failed) {
  state.loadProgress = null;
  hideLoadProgress(failed);
}

function onRuntimeProgress(payload) {
  if (!payload || typeof payload !== 'object' || Object.keys(payload).length === 0) return;
  const view = progressFrameView(payload);
  showLoadProgress(view);
  if (view.terminal) {
    clearLoadProgress(view.failed);
    setTurboFitBadge(view.failed ? 'ERROR' : performanceBadge());
  } else {
    state.loadProgress = { active: true, percent: view.percent, detail: view.detail, updatedAt: Date.now() };
    setTurboFitBadge('LOADING');
  }
  panelCall('vellumoMonitor.render');
}

function onInferenceLog(entry) {
  appendLogEntry(entry);
}

function showLaunchPreferences() {
  setText('contextHint', contextHintText(state.context, false));
  setTurboFitBadge(performanceBadge());
  renderLaunchSettings();
}

// The latest-inference display before any measured answer.
function setRealMetricDefaults() {
  for (const id of ['metricPrompt', 'metricOutput', 'metricTtft']) setText(id, '—');
  setLatestInference('WAITING', false, [[PERFORMANCE_PROFILES[state.mode] || 'Auto', 'Waiting for real inference']]);
  renderPlanCells();
}

function setLatestInference(badgeText, highlighted, rows) {
  setText('latestInferenceBadge', badgeText);
  const badge = byId('latestInferenceBadge');
  if (badge) badge.classList.toggle('is-highlighted', highlighted);
  const list = byId('latestInferenceRows');
  const key = JSON.stringify(rows);
  if (!list || list.dataset.rows === key) return;
  list.dataset.rows = key;
  const items = [];
  for (const [label, value] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = value;
    items.push(dt, dd);
  }
  list.replaceChildren(...items);
}

async function refreshRuntimeInfoQuietly() {
  if (state.modelSelectionBusy) return;
  const generation = state.modelSelectionGeneration;
  let info;
  try {
    info = await invoke('get_runtime_info');
  } catch (_) {
    return;
  }
  if (state.modelSelectionBusy || generation !== state.modelSelectionGeneration) return;
  state.runtimeInfo = info;
  if (info && info.backend && info.backend.mode === 'brambledex') panelCall('adoptBrambleDexRoute', info);
  syncModelWorkspace();
  const wasLoaded = state.modelLoaded;
  if (state.backendMode !== 'fenn4' && state.backendMode !== 'external') {
    state.modelLoaded = Boolean(info && info.modelReady === true);
  }
  followEngineOutsidePage(info, wasLoaded);
  const progress = state.loadProgress;
  if (progress && progress.active && Date.now() - progress.updatedAt > LOAD_PROGRESS_STALE_MS) {
    clearLoadProgress(false);
    setTurboFitBadge(performanceBadge());
  }
  syncModelCardFromRuntime(info);
  updateLoadAction();
  panelCall('vellumoMonitor.render');
  syncRuntimeStatus(info);
}

// An engine that came or went outside the page's own load and unload (a load by a command, an
// idle unload) sets the composer hint; the slots hint follows every refresh.
function followEngineOutsidePage(info, wasLoaded) {
  renderSlotsHint();
  if (state.modelLoaded === wasLoaded || modelLibrary.localLoadRunning || !isLocalBackendMode(state.backendMode)) return;
  setText('contextHint', engineContextHint(info, state.context));
}

// ---------------------------------------------------------------------------------------------
// Start-up: the steps from the stored record to the auto-start, once, after the handlers are wired.

async function subscribeCoreEvents() {
  if (!canListen()) return;
  await Promise.all([listen('runtime-progress', onRuntimeProgress), listen('inference-log', onInferenceLog)]);
}

function backendConfig() {
  return {
    mode: state.backendMode,
    baseUrl: state.backendBaseUrl,
    apiKey: state.apiKey,
    model: state.modelId || DEFAULT_MODEL_ID,
    llamaServerPath: state.llamaServerPath,
  };
}

function takeRuntimeInfo(info) {
  state.runtimeInfo = info;
  panelCall('vellumoMonitor.render');
  if (typeof info.publicApiBase === 'string' && info.publicApiBase) state.publicApi = info.publicApiBase;
  if (typeof info.internalLlamaBase === 'string' && info.internalLlamaBase) {
    state.internalLlamaBase = info.internalLlamaBase;
  }
  state.runtimePlan = info.runtimePlan || null;
  state.modelLoaded = info.modelReady === true;
  const plannedSlots = state.runtimePlan ? state.runtimePlan.parallelSlots || 1 : null;
  if (state.modelLoaded && plannedSlots !== null && plannedSlots !== state.parallelSlots) {
    state.runtimeSettingsDirty = true;
  }
}

// The core's engine choice wins when it names one of the modes, or when the page had no record.
function adoptCoreBackend(info, record) {
  const backend = info.backend || {};
  const pageKey = state.apiKey;
  const sameExternal = Boolean(record && record.backendMode === 'external' && record.backendBaseUrl === backend.baseUrl);
  if (typeof backend.mode === 'string') state.backendMode = backend.mode;
  if (typeof backend.baseUrl === 'string') state.backendBaseUrl = backend.baseUrl;
  if (nonEmptyString(backend.model)) state.modelId = backend.model;
  if (typeof backend.llamaServerPath === 'string') state.llamaServerPath = backend.llamaServerPath;
  state.context = typeof info.contextWindow === 'number' && info.contextWindow > 0 ? info.contextWindow : DEFAULT_CONTEXT;
  state.apiKey = nonEmptyString(backend.apiKey) || (sameExternal ? pageKey : '');
}

async function stillConfiguredBase(candidate) {
  const trial = Object.assign(backendConfig(), { baseUrl: candidate });
  try {
    await invoke('set_backend_config', { config: trial });
    await invoke('test_backend');
    return true;
  } catch (_) {
    return false;
  }
}

// The stored choice is pushed to the core; in a local mode a base URL the core still serves is
// kept, a stale one gives way to the internal llama base.
async function pushStoredBackend(info) {
  const backend = info.backend || {};
  if (isLocalBackendMode(state.backendMode)) {
    const candidate = backend.baseUrl;
    const keep = nonEmptyString(candidate) && candidate !== state.internalLlamaBase &&
      (await stillConfiguredBase(candidate));
    state.backendBaseUrl = keep ? candidate : state.internalLlamaBase;
    if (state.selectedModelName) state.modelId = state.selectedModelName;
  }
  if (!state.llamaServerPath && typeof backend.llamaServerPath === 'string') {
    state.llamaServerPath = backend.llamaServerPath;
  }
  await invoke('set_backend_config', { config: backendConfig() });
}

function takeSelectedModel(value) {
  const model = modelIdentity(value);
  if (!model) return;
  state.selectedModelPath = model.path;
  state.selectedModelName = nonEmptyString(model.name) || state.selectedModelName || 'Selected GGUF';
  state.selectedModelSize = typeof model.sizeBytes === 'number' ? model.sizeBytes : 0;
  if (isLocalBackendMode(state.backendMode)) state.modelId = state.selectedModelName;
}

async function migrateNemotronStorage() {
  if (state.modelLoaded || !isLocalBackendMode(state.backendMode)) return;
  if (!isNemotronOnDriveE(state.selectedModelPath, state.selectedModelName)) return;
  try {
    const model = await invoke('select_nemotron_nvme');
    const status = await invoke('set_vgpu_config', { config: nemotronVgpuConfig(runtimeCompatibility.vgpuConfig) });
    renderVgpuStatus(status);
    takeSelectedModel(model);
    state.context = DEFAULT_CONTEXT;
    state.mode = 'speed';
    state.speculativeMode = 'normal';
    state.flashAttention = true;
    showLaunchPreferences();
    setStatus('Nemotron moved to the internal NVMe selection; using safe CPU/RAM 64K at startup', 'warn');
  } catch (error) {
    state.autoStartModel = false;
    renderLaunchSettings();
    setStatus('Nemotron NVMe copy is not ready; automatic USB model load disabled: ' + errorText(error), 'warn');
  }
}

async function connectModeBackend() {
  if (state.backendMode === 'fenn4') {
    await startFenn4Backend();
  } else if (state.backendMode === 'external') {
    try {
      await invoke('test_backend');
      state.modelLoaded = true;
    } catch (_) {
      state.modelLoaded = false;
    }
  }
}

async function autoStartBrambleDex() {
  state.loadProgress = { active: true, percent: 1, detail: 'Starting BrambleDex', updatedAt: Date.now() };
  setStatus('Starting default BrambleDex runtime…', 'warn');
  try {
    const controller = globalThis.vellumoBrambleDex;
    if (controller && typeof controller.loadModel === 'function') {
      await controller.loadModel({ allowPowerSetup: false });
    } else {
      await invoke('start_brambledex_runtime', {
        slotLimit: state.brambledexSlotLimit,
        powerLimitW: state.brambledexPowerLimitW,
      });
    }
    state.modelLoaded = true;
  } catch (error) {
    state.brambledexDetail = errorText(error);
    setStatus('BrambleDex startup blocked: ' + errorText(error), 'bad');
  }
  clearLoadProgress(false);
  updateLoadAction();
  pageTimers.runNow('runtimeInfo');
}

async function autoStart(info) {
  if (!state.autoStartModel) return;
  if (state.backendMode === 'brambledex') {
    if (!state.modelLoaded && info.modelLoadActive !== true) await autoStartBrambleDex();
  } else if (isLocalBackendMode(state.backendMode) && state.selectedModelPath && !state.modelLoaded) {
    await loadLocalModel({ autoStart: true, forceReload: false });
  }
}

async function initializeRuntime() {
  loadLanguagePolicy();
  const record = loadPersistedSettings();
  applyPersistedSettings(record);
  setAccent(state.accentIndex);
  showLaunchPreferences();
  setRealMetricDefaults();
  await subscribeCoreEvents();
  loadInferenceLogs();
  try {
    const info = await invoke('get_runtime_info');
    takeRuntimeInfo(info);
    state.nativeBackendKnown = true;
    const coreMode = info.backend && info.backend.mode;
    if (BACKEND_MODES.includes(coreMode) || !record) adoptCoreBackend(info, record);
    else await pushStoredBackend(info);
    takeSelectedModel(info.selectedModel);
    await migrateNemotronStorage();
    setText('contextHint', contextHintText(state.context, false));
    fillBackendDialog();
    renderModelCard();
    renderBackendMode();
    renderPlanCells();
    refreshHardware();
    syncModelWorkspace();
    await connectModeBackend();
    syncRuntimeStatus(info);
    updateLoadAction();
    persistSettings();
    loadVisionConfig();
    await autoStart(info);
  } catch (error) {
    setStatus('Runtime unavailable', 'bad');
    addMessage('assistant', 'Runtime initialization failed: ' + errorText(error));
  } finally {
    state.autoStartPending = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Chat: the message list and the composer; the answer streams from the gateway's chat route.

const chatSend = {
  busy: false,
  composing: false,
};

function scrollMessagesToEnd() {
  const list = byId('messages');
  if (list) list.scrollTop = list.scrollHeight;
}

// Adds one row; answers its bubble. Bubble text is always plain text.
function addMessage(role, text) {
  const list = byId('messages');
  const row = document.createElement('div');
  row.className = `message ${role}`;
  if (role === 'assistant') {
    const avatar = document.createElement('span');
    avatar.className = 'avatar';
    avatar.setAttribute('aria-hidden', 'true');
    avatar.textContent = 'V';
    row.appendChild(avatar);
  }
  const bubble = document.createElement('div');
  bubble.className = 'bubble';
  bubble.textContent = text;
  row.appendChild(bubble);
  if (list) list.appendChild(row);
  scrollMessagesToEnd();
  return bubble;
}

// Renders the latest of many values at most once per animation frame: a long stream updates the
// bubble, the scroll and the speed display once a frame, however many events arrive between two.
function createFrameWriter(render) {
  let latest;
  let pending = false;
  let scheduled = false;
  function flush() {
    scheduled = false;
    if (!pending) return;
    pending = false;
    render(latest);
  }
  return {
    write(value) {
      latest = value;
      pending = true;
      if (!scheduled) {
        scheduled = true;
        requestAnimationFrame(flush);
      }
    },
    // Renders the given value now (the end of the answer, or its error).
    done(value) {
      latest = value;
      pending = true;
      flush();
    },
  };
}

function createBubbleWriter(bubble) {
  return createFrameWriter((text) => {
    bubble.textContent = text;
    scrollMessagesToEnd();
  });
}

function setSendBusy(busy) {
  const button = byId('sendButton');
  if (!button) return;
  button.disabled = busy;
  button.textContent = busy ? 'Generating…' : 'Send ↗';
}

function updateInferenceMetrics(start, firstToken, characters, timings) {
  showInferenceMetrics({ start, firstToken, characters, timings, now: Date.now() });
}

function showInferenceMetrics(sample) {
  const view = inferenceMetricsView(Object.assign({
    profile: PERFORMANCE_PROFILES[state.mode] || 'Auto',
    plan: state.runtimePlan,
  }, sample));
  if (view.ttft !== null) setText('metricTtft', view.ttft);
  if (view.output !== null) setText('metricOutput', view.output);
  if (view.prompt !== null) setText('metricPrompt', view.prompt);
  if (view.rows) setLatestInference('MEASURED', true, view.rows);
}

async function consumeEventStream(response, writer, start) {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const events = new EventStreamReader();
  const metrics = createFrameWriter(showInferenceMetrics);
  let answer = '';
  let firstToken = null;
  let timings = null;
  const take = (chunk) => {
    const text = extractDelta(chunk);
    if (text) {
      if (firstToken === null) firstToken = Date.now();
      answer += text;
      writer.write(answer);
    }
    if (chunk && chunk.timings && typeof chunk.timings === 'object') timings = chunk.timings;
    metrics.write({ start, firstToken, characters: answer.length, timings, now: Date.now() });
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const chunk of events.push(value)) take(chunk);
  }
  for (const chunk of events.finish()) take(chunk);
  metrics.done({ start, firstToken, characters: answer.length, timings, now: Date.now() });
  return answer;
}

async function readChatReply(response, writer, start) {
  if (!response.ok) {
    throw new Error(httpErrorText(response.status, response.statusText, await response.text()));
  }
  const type = response.headers.get('content-type') || '';
  if (type.includes('text/event-stream')) return consumeEventStream(response, writer, start);
  const reply = await response.json();
  const answer = extractDelta(reply);
  writer.write(answer);
  updateInferenceMetrics(start, Date.now(), answer.length, reply && reply.timings);
  return answer;
}

function notLoadedText() {
  return isLocalBackendMode(state.backendMode)
    ? 'Load the selected GGUF model before sending a prompt.'
    : 'Connect the external backend before sending a prompt.';
}

async function sendPrompt() {
  const input = byId('promptInput');
  if (chatSend.busy || !input) return;
  const prompt = input.value.trim();
  if (!prompt) return;
  if (!state.modelLoaded) {
    addMessage('assistant', notLoadedText());
    setStatus(notLoadedText(), 'warn');
    return;
  }
  chatSend.busy = true;
  addMessage('user', prompt);
  state.messages.push({ role: 'user', content: prompt });
  input.value = '';
  setSendBusy(true);
  setStatus('Generating…', 'warn');
  const bubble = addMessage('assistant', '');
  bubble.classList.add('is-pending');
  const writer = createBubbleWriter(bubble);
  const start = Date.now();
  state.messages = trimConversationForContext(state.messages, state.context);
  try {
    const response = await fetch(`${state.publicApi}/chat/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(chatRequestBody(state.modelId, state.messages, state.backendMode)),
    });
    const answer = await readChatReply(response, writer, start);
    if (answer.trim() === '') throw new Error('The backend returned an empty response.');
    writer.done(answer);
    state.messages.push({ role: 'assistant', content: answer });
    state.modelLoaded = true;
    setStatus('Ready', 'ok');
  } catch (error) {
    writer.done('Inference error: ' + errorText(error));
    setStatus('Inference failed', 'bad');
  } finally {
    bubble.classList.remove('is-pending');
    chatSend.busy = false;
    setSendBusy(false);
  }
}

function onComposerKeydown(event) {
  if (event.key !== 'Enter' || event.shiftKey) return;
  // Enter that ends an input-method composition confirms the composed text; it does not send.
  if (event.isComposing || chatSend.composing || event.keyCode === 229) return;
  event.preventDefault();
  sendPrompt();
}

// ---------------------------------------------------------------------------------------------
// Model library: the model card (choose, load, join, unload), fast local models, quick actions
// and the reasoning and response language. Its rules come first, then the page code.

const MODEL_LOAD_IN_PROGRESS = 'Another model load is in progress';
const JOIN_LOAD_POLL_MS = 1500;
// The start-up restore may fall back once to a CPU and RAM launch: the page waits that long.
const JOIN_LOAD_LIMIT_MS = 1860000;
const LOAD_PROGRESS_HIDE_MS = 900;
const LANGUAGES = ['auto', 'th', 'en'];

function groupDigits(n) {
  return Number(n).toLocaleString('en-US');
}

function kiloTokens(tokens) {
  return Math.round(Number(tokens) / 1024);
}

function performanceProfile(mode) {
  return PERFORMANCE_PROFILES[mode] || 'Auto';
}

// The format badge: the loaded model's id, else the selected file, else the model id.
function modelFormatName(view) {
  const loadedId = view.modelLoaded ? nonEmptyString(view.modelId) : undefined;
  const source = loadedId || nonEmptyString(view.selectedModelPath) || nonEmptyString(view.selectedModelName) ||
    view.modelId || '';
  const lower = String(source).toLowerCase();
  return lower.endsWith('.moktal') || lower.startsWith('inkling-2-mini-') ? 'Moktal' : 'GGUF';
}

function modelSizeText(bytes) {
  return typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? formatGiB(bytes) : 'GGUF';
}

// A model the runtime info names, {path, name, sizeBytes}: the core answers that record or the
// model's path alone (then named by its file, its size unknown); null for anything else.
function modelIdentity(value) {
  if (nonEmptyString(value)) return { path: value, name: fileNameOf(value), sizeBytes: null };
  return value && typeof value === 'object' && nonEmptyString(value.path) ? value : null;
}

// The card's name and size outside the BrambleDex mode (that mode's card is its own panel's);
// null leaves the card as it is.
function modelCardIdentity(view) {
  if (view.backendMode === 'brambledex') return null;
  if (view.backendMode === 'external' || view.backendMode === 'fenn4') {
    return { name: nonEmptyString(view.modelId) || 'External model', size: 'Remote' };
  }
  const running = view.runningModel;
  if (running && nonEmptyString(running.name)) return { name: running.name, size: modelSizeText(running.sizeBytes) };
  if (view.selectedModelPath) {
    return {
      name: nonEmptyString(view.selectedModelName) || nonEmptyString(view.modelId) || 'Selected GGUF',
      size: modelSizeText(view.selectedModelSize),
    };
  }
  return { name: 'No model selected', size: '—' };
}

// A model operation: the page's own load, BrambleDex loading or recovering, or a load the core
// reports (the start-up restore among them).
function modelOperationActive(view) {
  if (view.loadProgressActive) return true;
  if (view.backendMode === 'brambledex') {
    return view.brambledexPhase === 'loading' || view.brambledexPhase === 'recovering';
  }
  return Boolean(view.runtimeInfo && view.runtimeInfo.modelLoadActive === true);
}

function selectionNoteText(view, operation) {
  if (view.modelSelectionBusy) return 'Choosing GGUF…';
  if (operation) return 'Finish or cancel the model load first.';
  if (view.modelLoaded) return 'Unload the current model to choose another GGUF.';
  if (view.backendMode === 'brambledex') {
    return 'BrambleDex: choose a Qwen4 GGUF. Other models require experimental compatibility and memory checks.';
  }
  if (view.selectedModelPath) return 'Selected GGUF · press Load model to start.';
  return 'Choose a local GGUF to get started.';
}

// Every text and enabled state of the model card and the engine strip. In the BrambleDex mode only
// the chooser and the format are given here (`brambledex` true): the rest is that mode's panel's.
function loadActionView(view) {
  const operation = modelOperationActive(view);
  const mode = view.backendMode;
  const out = {
    changeVisible: Boolean(view.nativeBackendKnown) && (isLocalBackendMode(mode) || mode === 'brambledex'),
    changeDisabled: Boolean(view.modelSelectionBusy || view.modelLoaded || operation),
    note: selectionNoteText(view, operation),
    format: modelFormatName(view),
    brambledex: mode === 'brambledex',
  };
  if (out.brambledex) return out;
  out.routeBadge = 'Local / OpenAI-compatible';
  if (isLocalBackendMode(mode)) {
    return Object.assign(out, {
      loadText: view.modelLoaded ? 'Reuse loaded model' : 'Load model',
      loadDisabled: Boolean(operation || view.modelSelectionBusy),
      unloadText: view.modelLoaded ? 'Unload' : 'Unload / clean up',
      unloadDisabled: false,
      engineText: view.modelLoaded ? 'Running in background' : 'Stopped',
      restartDisabled: !view.selectedModelPath,
      stopDisabled: false,
    });
  }
  const fenn4 = mode === 'fenn4';
  let engineText;
  if (fenn4) engineText = view.modelLoaded ? 'Fenn4 ready' : 'Fenn4 loading/offline';
  else engineText = view.modelLoaded ? 'External connected' : 'External offline';
  return Object.assign(out, {
    loadText: view.modelLoaded ? 'Reconnect' : 'Connect',
    loadDisabled: false,
    unloadText: 'Unload',
    unloadDisabled: true,
    engineText,
    restartDisabled: true,
    stopDisabled: true,
  });
}

// The launch settings as `preview_runtime_plan` takes them; `start_local_model` adds `forceReload`.
function launchArgs(s) {
  return {
    modelPath: s.selectedModelPath,
    context: s.context,
    parallelSlots: s.parallelSlots,
    flashAttention: s.flashAttention !== false,
    speculativeDecoding: s.speculativeMode !== 'normal',
    speculativeMode: s.speculativeMode,
    draftModelPath: s.draftModelPath || '',
    draftTokens: s.draftTokens,
    performanceMode: s.mode,
  };
}

function startLocalModelArgs(s, forceReload) {
  return Object.assign(launchArgs(s), { forceReload: forceReload === true });
}

// What a finished load shows when the engine's context is below the requested one (a model
// trained for less): the preference stays the requested value.
function contextCapView(requested, effective, profile) {
  const capped = effective < requested;
  return {
    hint: contextHintText(effective, true),
    warning: capped
      ? `Context limited by this model: requested ${groupDigits(requested)} tokens, but llama-server supports ` +
        `${groupDigits(effective)} for this GGUF. The model is loaded and usable. Choose a GGUF trained for ` +
        `${groupDigits(requested)}+ tokens to use the full requested context.`
      : null,
    status: capped
      ? {
        text: `Model ready · ${kiloTokens(effective)}K effective (${kiloTokens(requested)}K requested)`,
        kind: 'warn',
      }
      : { text: `Model loaded · ${profile}`, kind: 'ok' },
  };
}

function loadedInferenceRows(profile, plan) {
  const rows = [[profile, 'Loaded · run inference to measure']];
  const mode = plan && plan.speculativeMode;
  if (mode === 'draft-simple' || mode === 'draft-mtp') {
    rows.push(['Draft mode', `${plan.draftModelName} · ${plan.draftTokens} tokens`]);
  }
  return rows;
}

// One poll of a load the start-up service runs: null while it still loads, else its outcome.
function joinedLoadOutcome(info, selectedPath) {
  if (info && info.modelReady === true) {
    const model = modelIdentity(info.runningModel);
    const running = model ? model.path : '';
    if (running && typeof selectedPath === 'string' && running.toLowerCase() === selectedPath.toLowerCase()) {
      return { text: 'Model loaded by the startup service.' };
    }
    return {
      error: `Another model finished loading (${running}), not the selected GGUF. ` +
        'Choose Load model to switch explicitly.',
    };
  }
  if (!info || info.modelLoadActive !== true) {
    return {
      error: 'The automatic model load stopped before becoming ready. See Activity Logs for the engine failure.',
    };
  }
  return null;
}

function fastModelSelectedText(name) {
  return `Selected ${name}. The running model has NOT been stopped. When Hermes has no active request, press ` +
    "Load model to activate this GGUF. Then update Hermes's Model ID to match.";
}

// A language policy the panel can show, or null when either value is not one it offers.
function readLanguagePolicy(policy) {
  if (!policy || typeof policy !== 'object') return null;
  return LANGUAGES.includes(policy.reasoning) && LANGUAGES.includes(policy.response)
    ? { reasoning: policy.reasoning, response: policy.response }
    : null;
}

// The workspace's own state; the model fields the other panels read are in `state`.
const modelLibrary = {
  localLoadRunning: false,
  fastSearchBusy: false,
  languageBusy: false,
};

function setValue(id, value) {
  const el = byId(id);
  if (el && el.value !== value) el.value = value == null ? '' : String(value);
}

function setButton(id, { text, disabled, hidden }) {
  const button = byId(id);
  if (!button) return;
  if (text !== undefined) setText(id, text);
  if (disabled !== undefined) button.disabled = disabled;
  if (hidden !== undefined) button.hidden = hidden;
}

function cardView() {
  return {
    backendMode: state.backendMode,
    nativeBackendKnown: state.nativeBackendKnown,
    modelLoaded: state.modelLoaded,
    modelSelectionBusy: state.modelSelectionBusy,
    loadProgressActive: Boolean(state.loadProgress && state.loadProgress.active) || modelLibrary.localLoadRunning,
    brambledexPhase: state.brambledexPhase,
    runtimeInfo: state.runtimeInfo,
    runningModel: modelIdentity(state.runtimeInfo && state.runtimeInfo.runningModel),
    selectedModelPath: state.selectedModelPath,
    selectedModelName: state.selectedModelName,
    selectedModelSize: state.selectedModelSize,
    modelId: state.modelId,
  };
}

function renderModelCard() {
  if (state.backendMode === 'brambledex') {
    renderBrambleDexIdentity();
    return;
  }
  const identity = modelCardIdentity(cardView());
  if (!identity) return;
  setText('modelName', identity.name);
  setText('modelSizeBadge', identity.size);
}

// The card's actions, recomputed after every change of model, mode, progress or runtime info.
function updateLoadAction() {
  syncModelWorkspace();
  const view = loadActionView(cardView());
  setButton('changeModelButton', { hidden: !view.changeVisible, disabled: view.changeDisabled });
  const change = byId('changeModelButton');
  if (change) change.title = view.note;
  const note = byId('modelSelectionNote');
  if (note) note.hidden = !view.changeVisible;
  setText('modelSelectionNote', view.note);
  setText('modelFormatBadge', view.format);
  const language = byId('languagePanel');
  if (language) language.hidden = !view.brambledex;
  showBrambleDexControls();
  if (view.brambledex) {
    panelCall('renderBrambleDexCard');
    return;
  }
  setText('modelRouteBadge', view.routeBadge);
  const health = byId('modelHealthLine');
  if (health) health.hidden = true;
  setButton('loadModelButton', { text: view.loadText, disabled: view.loadDisabled, hidden: false });
  setButton('unloadModelButton', { text: view.unloadText, disabled: view.unloadDisabled, hidden: false });
  setText('engineStateText', view.engineText);
  setButton('restartEngineButton', { disabled: view.restartDisabled });
  setButton('stopEngineButton', { disabled: view.stopDisabled });
}

// The engine is the card's source of truth when the page has no selection of its own (after an
// auto-start, an idle unload or a thermal reload).
function syncModelCardFromRuntime(info) {
  if (!state.selectedModelPath && info) {
    takeSelectedModel(modelIdentity(info.runningModel) || info.selectedModel);
  }
  renderModelCard();
}

function brambleDexController() {
  const controller = globalThis.vellumoBrambleDex;
  if (!controller || typeof controller.loadModel !== 'function') {
    throw new Error('Managed runtime controller not initialized');
  }
  return controller;
}

// The page takes a model the core committed by `choose_model`, with the core's route.
function adoptChosenModel(chosen, info) {
  const backend = info.backend || {};
  const brambledex = backend.mode === 'brambledex';
  state.runtimeInfo = info;
  state.selectedModelPath = chosen.path;
  state.selectedModelName = nonEmptyString(chosen.name) || 'Selected GGUF';
  state.selectedModelSize = typeof chosen.sizeBytes === 'number' ? chosen.sizeBytes : 0;
  state.modelId = brambledex ? MANAGED_BACKEND_ROUTES.brambledex.model : state.selectedModelName;
  state.modelLoaded = false;
  state.backendMode = backend.mode;
  state.backendBaseUrl = nonEmptyString(backend.baseUrl) || state.internalLlamaBase;
  state.apiKey = '';
  state.runtimePlan = null;
  state.runtimeSettingsDirty = true;
  state.brambledexLocalVision = false;
  state.brambledexVisionStatus = null;
  state.brambledexPhase = brambledex ? 'stopped' : 'not_selected';
  // An auxiliary GGUF chosen for the old model is never reused for a new one.
  state.speculativeMode = 'normal';
  state.draftModelPath = '';
  renderLaunchSettings();
  renderModelCard();
  setValue('backendModelInput', state.modelId);
  setValue('backendApiKeyInput', state.apiKey);
  panelCall('vellumoBrambleDex.setEngineChoice', brambledex ? 'brambledex' : 'llama_cpp');
  renderBackendMode();
  persistSettings();
}

async function chooseMainModelSteps() {
  const before = await invoke('get_runtime_info');
  if (before.modelReady === true || before.modelRunning === true || before.modelLoadActive === true) {
    throw new Error('Unload the current model before choosing another GGUF.');
  }
  const mode = before.backend && before.backend.mode;
  if (!isLocalBackendMode(mode) && mode !== 'brambledex') throw new Error('Select a local runtime first.');
  if (mode === 'brambledex' && !window.confirm('Choose a Qwen4 GGUF for BrambleDex. Alternate files are ' +
    'experimental and text-only until separately qualified; memory and compatibility checks run on Load model. ' +
    'Continue?')) {
    return;
  }
  const chosen = await invoke('choose_model', { allowCompatibilitySwitch: false });
  if (!chosen) return;
  const info = await invoke('get_runtime_info');
  const chosenMode = info.backend && info.backend.mode;
  if (!isLocalBackendMode(chosenMode) && chosenMode !== 'brambledex') {
    throw new Error('Selected model runtime unavailable; check Runtime settings.');
  }
  adoptChosenModel(chosen, info);
  if (chosenMode === 'brambledex') {
    setStatus('Model selected · BrambleDex · press Load model to validate', 'warn');
    return;
  }
  const plan = await previewRuntimePlan();
  setStatus(plan
    ? 'Model selected · llama.cpp · press Load model'
    : 'GGUF selected · check Runtime Plan before loading', 'warn');
}

// "Change model…", or "Load model" with nothing selected. The core validates the file and commits
// the route; the page re-reads the runtime after the dialog, so it never believes in a route the
// core did not commit. A runtime refresh that straddles the selection is dropped.
async function chooseMainModel() {
  const button = byId('changeModelButton');
  if (state.modelSelectionBusy || (button && button.disabled)) return;
  state.modelSelectionBusy = true;
  state.modelSelectionGeneration += 1;
  updateLoadAction();
  try {
    await chooseMainModelSteps();
  } catch (error) {
    setStatus('Cannot choose model: ' + errorText(error), 'bad');
  } finally {
    state.modelSelectionGeneration += 1;
    state.modelSelectionBusy = false;
    updateLoadAction();
    panelCall('vellumoBrambleDex.refresh');
    pageTimers.runNow('runtimeInfo');
  }
}

// Step 2 of the Load button: answers true when the BrambleDex route took the click.
async function loadThroughBrambleDex() {
  const info = await invoke('get_runtime_info');
  if (!info || !info.backend || info.backend.mode !== 'brambledex') return false;
  panelCall('adoptBrambleDexRoute', info);
  if (info.modelReady === true || info.modelLoadActive === true) return true;
  await brambleDexController().loadModel({ allowPowerSetup: true });
  return true;
}

async function onLoadButton() {
  if (state.modelSelectionBusy) return;
  try {
    if (await loadThroughBrambleDex()) return;
  } catch (error) {
    setStatus('Load failed: ' + errorText(error), 'bad');
    return;
  }
  if (state.backendMode === 'external' || state.backendMode === 'fenn4') await testBackendConnection();
  else if (!isLocalBackendMode(state.backendMode)) return;
  else if (!state.selectedModelPath) await chooseMainModel();
  else await loadLocalModel({ autoStart: false, forceReload: false });
}

function showLocalLoadStep(percent, text) {
  pageTimers.cancel('hideLoadProgress');
  const now = Date.now();
  showLoadProgress({ text, ageText: frameAgeText(now, now), percent, percentText: `${percent}%`, failed: false });
}

function showContextWarning(text) {
  const warning = byId('contextWarning');
  if (!warning) return;
  warning.hidden = !text;
  setText('contextWarning', text || '');
}

function setLoadControlsEnabled(enabled) {
  setButton('loadModelButton', { disabled: !enabled });
  setButton('turboFitActionButton', { disabled: !enabled });
}

// Polls a load the start-up service holds until it ends; never starts a second engine.
async function awaitExistingModelLoad() {
  const started = Date.now();
  for (;;) {
    await pageTimers.wait(JOIN_LOAD_POLL_MS);
    const outcome = joinedLoadOutcome(await invoke('get_runtime_info'), state.selectedModelPath);
    if (outcome && outcome.error) throw new Error(outcome.error);
    if (outcome) return outcome.text;
    if (Date.now() - started >= JOIN_LOAD_LIMIT_MS) {
      throw new Error('Timed out waiting for the automatic model load; check the engine log before retrying.');
    }
  }
}

async function startOrJoinLocalModel(forceReload) {
  try {
    return await invoke('start_local_model', startLocalModelArgs(state, forceReload));
  } catch (error) {
    if (forceReload || !errorText(error).includes(MODEL_LOAD_IN_PROGRESS)) throw error;
    showLocalLoadStep(2, 'The startup service is already loading this model; waiting for it to finish…');
    return awaitExistingModelLoad();
  }
}

async function runtimeInfoAfterLoad() {
  try {
    return await invoke('get_runtime_info');
  } catch (_) {
    // The model is loaded; the requested context and the kept plan stand in until the next refresh.
    return null;
  }
}

async function finishLocalLoad(text, requested) {
  showLocalLoadStep(100, String(text == null ? 'Model ready' : text));
  setTurboFitBadge(performanceBadge());
  state.modelLoaded = true;
  if (state.backendMode !== 'tandrel2') state.backendMode = 'local';
  const info = await runtimeInfoAfterLoad();
  if (info) {
    state.runtimeInfo = info;
    if (info.backend && nonEmptyString(info.backend.baseUrl)) state.backendBaseUrl = info.backend.baseUrl;
  }
  const reported = info && info.contextWindow;
  const effective = typeof reported === 'number' && reported > 0 ? reported : requested;
  takeRunningPlan((info && info.runtimePlan) || state.runtimePlan);
  state.runtimeSettingsDirty = false;
  loadVisionConfig();
  setValue('backendBaseUrlInput', state.backendBaseUrl);
  const profile = performanceProfile(state.mode);
  const cap = contextCapView(requested, effective, profile);
  setText('contextHint', cap.hint);
  showContextWarning(cap.warning);
  updateLoadAction();
  renderPlanCells();
  setLatestInference('READY', false, loadedInferenceRows(profile, state.runtimePlan));
  persistSettings();
  refreshHardware();
  pageTimers.after('hideLoadProgress', LOAD_PROGRESS_HIDE_MS, () => hideLoadProgress(false));
  return cap.status;
}

function failLocalLoad(error) {
  const message = errorText(error);
  showLoadProgress({ text: message, ageText: '', percent: 100, percentText: 'Error', failed: true });
  setTurboFitBadge('ERROR');
  state.modelLoaded = false;
  updateLoadAction();
  setStatus('Model load failed', 'bad');
  addMessage('assistant', 'Model load failed: ' + message);
}

// The llama.cpp load of the selected GGUF (auto-start at start-up; force reload for a restart).
// The card and the status line of a finished load are set once the load no longer counts as
// running.
async function loadLocalModel({ autoStart = false, forceReload = false } = {}) {
  if (!state.selectedModelPath) {
    addMessage('assistant', 'Choose a .gguf model first.');
    setStatus('Choose a GGUF model first', 'warn');
    return;
  }
  const requested = state.context;
  modelLibrary.localLoadRunning = true;
  state.loadProgress = { active: true, percent: 1, detail: 'Starting model load', updatedAt: Date.now() };
  panelCall('vellumoMonitor.render');
  showContextWarning(null);
  showLocalLoadStep(1, autoStart
    ? 'Starting the saved GGUF from local disk (no re-download when cached)…'
    : 'Checking cached llama.cpp engine and local GGUF; existing downloads will be reused…');
  setLoadControlsEnabled(false);
  setTurboFitBadge('LOADING');
  setStatus('Loading model…', 'warn');
  let loaded = null;
  try {
    await saveBackendConfig(false);
    if (!state.modelLoaded || forceReload || !state.runtimePlan) await previewRuntimePlan();
    showLocalLoadStep(2, forceReload
      ? 'Restarting the runtime from saved local files…'
      : 'Using saved runtime and model files; checking whether the model is already loaded…');
    loaded = await finishLocalLoad(await startOrJoinLocalModel(forceReload), requested);
  } catch (error) {
    failLocalLoad(error);
  } finally {
    modelLibrary.localLoadRunning = false;
    state.loadProgress = null;
    panelCall('vellumoMonitor.render');
    setLoadControlsEnabled(true);
  }
  updateLoadAction();
  if (loaded) setStatus(loaded.text, loaded.kind);
}

// The Unload button and the engine strip's Stop. In a local mode it also cancels a pending load
// and reclaims engines of an earlier run, so it is never out of reach.
async function stopLocalEngine() {
  if (state.backendMode === 'brambledex') {
    try {
      await brambleDexController().unloadModel();
    } catch (error) {
      setStatus(errorText(error), 'bad');
    }
    return;
  }
  if (!isLocalBackendMode(state.backendMode)) return;
  setButton('unloadModelButton', { disabled: true });
  setButton('stopEngineButton', { disabled: true });
  try {
    await invoke('stop_local_model');
    state.modelLoaded = false;
    showContextWarning(null);
    setText('contextHint', contextHintText(state.context, false));
    setRealMetricDefaults();
    updateLoadAction();
    refreshHardware();
    setStatus('Model unloaded; API remains available in the background', 'warn');
  } catch (error) {
    setStatus('Could not unload model', 'bad');
    addMessage('assistant', 'Unload failed: ' + errorText(error));
  }
  updateLoadAction();
}

function fastModelRow(model) {
  const row = document.createElement('div');
  row.className = 'fast-model-row';
  const text = document.createElement('div');
  text.className = 'fast-model-text';
  const name = document.createElement('strong');
  name.textContent = String(model.name);
  const detail = document.createElement('small');
  detail.textContent = `${formatGiB(model.sizeBytes)} · ${model.path}`;
  text.append(name, detail);
  const select = document.createElement('button');
  select.type = 'button';
  select.className = 'secondary-button small-button';
  select.dataset.action = 'select-fast-model';
  select.dataset.path = String(model.path);
  select.textContent = 'Select';
  row.append(text, select);
  return row;
}

function showFastModelText(text) {
  const results = byId('fastModelResults');
  if (!results) return;
  const line = document.createElement('p');
  line.className = 'panel-note';
  line.textContent = text;
  results.replaceChildren(line);
}

async function findFastModels() {
  if (modelLibrary.fastSearchBusy) return;
  modelLibrary.fastSearchBusy = true;
  setButton('findFastModelsButton', { disabled: true });
  showFastModelText('Checking local GGUF files (no downloads)…');
  try {
    const found = await invoke('discover_fast_models');
    const list = Array.isArray(found) ? found : [];
    if (list.length === 0) {
      showFastModelText('No suitable GGUF under 6 GiB found in local model folders. You can still use Choose GGUF.');
    } else {
      byId('fastModelResults').replaceChildren(...list.map(fastModelRow));
    }
  } catch (error) {
    showFastModelText('Cannot scan local models: ' + errorText(error));
  } finally {
    modelLibrary.fastSearchBusy = false;
    setButton('findFastModelsButton', { disabled: false });
  }
}

// A fast model becomes the selection; the running engine is not touched (the next runtime refresh
// corrects the loaded state).
async function selectFastModel(button) {
  if (state.backendMode === 'brambledex') {
    setStatus('Switch to llama.cpp before choosing another model.', 'warn');
    return;
  }
  button.disabled = true;
  try {
    const model = await invoke('select_fast_model', { modelPath: button.dataset.path });
    state.selectedModelPath = model.path;
    state.selectedModelName = nonEmptyString(model.name) || 'Selected GGUF';
    state.selectedModelSize = typeof model.sizeBytes === 'number' ? model.sizeBytes : 0;
    state.modelId = state.selectedModelName;
    state.modelLoaded = false;
    state.runtimeSettingsDirty = true;
    state.runtimePlan = null;
    state.backendMode = 'local';
    state.backendBaseUrl = state.internalLlamaBase;
    renderModelCard();
    setValue('backendModelInput', state.modelId);
    renderBackendMode();
    persistSettings();
    showFastModelText(fastModelSelectedText(state.selectedModelName));
    setStatus('Fast GGUF selected — Load model when Hermes is idle', 'warn');
  } catch (error) {
    showFastModelText('Cannot select fast GGUF: ' + errorText(error));
    button.disabled = false;
  }
}

function setLanguageControlsEnabled(enabled) {
  for (const id of ['reasoningLanguage', 'responseLanguage', 'applyLanguageButton']) {
    setButton(id, { disabled: !enabled });
  }
}

function showLanguagePolicy(answer) {
  const policy = readLanguagePolicy(answer);
  if (!policy) {
    setText('languageStatus', 'Language settings unavailable');
    setLanguageControlsEnabled(false);
    return;
  }
  setValue('reasoningLanguage', policy.reasoning);
  setValue('responseLanguage', policy.response);
  setText('languageStatus', 'Applied · next request');
  setLanguageControlsEnabled(true);
}

async function loadLanguagePolicy() {
  try {
    showLanguagePolicy(await invoke('get_language_policy'));
  } catch (_) {
    showLanguagePolicy(null);
  }
}

async function applyLanguagePolicy() {
  if (modelLibrary.languageBusy) return;
  modelLibrary.languageBusy = true;
  setLanguageControlsEnabled(false);
  try {
    const policy = { reasoning: byId('reasoningLanguage').value, response: byId('responseLanguage').value };
    showLanguagePolicy(await invoke('set_language_policy', { policy }));
  } catch (_) {
    setText('languageStatus', 'Not saved · retry');
  } finally {
    modelLibrary.languageBusy = false;
    setLanguageControlsEnabled(true);
  }
}

// ---------------------------------------------------------------------------------------------
// Runtime & performance: the Turbo Fit launch settings, the plan preview and its cells, the draft
// check, the engine strip, the hardware card and the latest-inference card. A launch setting is
// saved and previewed here and applied only by the next (re)load of the model.

const LOW_FREE_RAM_BYTES = 4294967296;
const CPU_HEAVY_MODEL_BYTES = 12 * 1024 ** 3;
const CPU_HEAVY_VRAM_BYTES = 8 * 1024 ** 3;
const LONG_PROMPT_TOKENS = 8192;
const ENGINE_LOG_TAIL_LINES = 180;
const ACCEPTANCE_MODES = ['draft-simple', 'draft-mtp', 'ngram-simple'];
const DRAFT_MODES = ['draft', 'mtp'];
const REMOTE_SETTINGS_BADGES = {
  tandrel2: 'TANDREL²',
  brambledex: 'BRAMBLEDEX 64K',
  fenn4: 'FENN4 64K',
  external: 'REMOTE',
};

function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

function present(value) {
  return value !== undefined && value !== null;
}

function effectiveAccelerationName(mode) {
  if (mode === 'ngram-simple') return 'N-gram';
  if (mode === 'draft-mtp') return 'MTP';
  if (mode === 'draft-simple') return 'Draft GGUF';
  return 'Normal';
}

// A machine whose hardware detection found no CUDA device and no dedicated VRAM (the GPU name
// alone may be any display adapter's).
function cpuOnlyMachine(hardware) {
  return Boolean(hardware) && !nonEmptyString(hardware.selectedCudaUuid) &&
    !(isNumber(hardware.vramTotalBytes) && hardware.vramTotalBytes > 0);
}

// The plan's cells; on a machine without a GPU the KV cache can only sit in CPU RAM, whatever
// the plan's offload flag says.
function cellsFromPlan(plan, hardware = null) {
  const orAuto = (value) => (present(value) ? String(value) : 'Auto');
  const kvInRam = plan.kvOffload === false || cpuOnlyMachine(hardware);
  return {
    gpuOffload: orAuto(plan.gpuOffload),
    ramStrategy: orAuto(plan.ramStrategy),
    kvCache: `${(present(plan.kvCache) ? String(plan.kvCache) : 'AUTO').toUpperCase()} · ` +
      (kvInRam ? 'CPU RAM' : 'GPU/Auto'),
    vision: present(plan.visionProjector) && plan.visionProjector !== ''
      ? `${plan.visionProjector} · ${orAuto(plan.visionPlacement)}`
      : 'Not attached (text-only)',
    threads: present(plan.threadsBatch) ? `${orAuto(plan.threads)} / batch ${plan.threadsBatch}` : orAuto(plan.threads),
    batch: present(plan.batchSize)
      ? `${plan.batchSize} / ${orAuto(plan.ubatchSize)} · P${present(plan.parallelSlots) ? plan.parallelSlots : 1}`
      : 'Auto',
    vramReserve: present(plan.fitTargetMib) ? `${plan.fitTargetMib} MB` : 'Auto',
    promptCache: `${orAuto(plan.promptCacheRamMib)} MiB / ` +
      `${present(plan.promptCacheReuseTokens) ? plan.promptCacheReuseTokens : 0} tokens`,
  };
}

function brambleDexVisionCell(view) {
  const vision = view.brambledexVisionStatus || {};
  if (view.externalVisionEnabled) return 'External API (configured)';
  if (vision.cpu_loaded === true) return 'CPU · resident';
  if (vision.gpu_loaded === true) return 'GTX 1650 · legacy runtime';
  return view.modelLoaded ? 'CPU · on demand' : 'CPU · startup warm-up';
}

// The eight plan cells and the reason line for the mode, the plan and the hardware.
function planCellsView(view) {
  const mode = view.backendMode;
  if (mode === 'brambledex') {
    return {
      cells: {
        gpuOffload: 'Tesla P100',
        ramStrategy: 'Adaptive 2–6 GiB · native',
        kvCache: 'Native KV · 64K',
        vision: brambleDexVisionCell(view),
        threads: 'Engine managed',
        batch: view.modelLoaded
          ? `Native · Parallel ${view.brambledexActiveSlotLimit}`
          : 'Native · waiting for handshake',
        vramReserve: '32 GiB startup RAM / 8 GiB live floor',
        promptCache: 'Native reuse · SSD auto-save off',
      },
      reason: 'BrambleDex Qwen4 profile · alternate GGUFs require admission checks and native startup validation.',
    };
  }
  if (mode === 'external' || mode === 'fenn4') {
    return {
      cells: {
        gpuOffload: 'Remote',
        ramStrategy: 'Remote',
        kvCache: 'Remote',
        vision: 'Remote API',
        threads: 'Remote',
        batch: 'External API',
        vramReserve: 'Remote',
        promptCache: 'Remote',
      },
      reason: 'Memory placement is managed by the external backend.',
    };
  }
  const plan = view.plan;
  if (!plan) {
    const cpus = view.hardware && isNumber(view.hardware.logicalCpus) ? view.hardware.logicalCpus : null;
    return {
      cells: {
        gpuOffload: 'Auto-fit',
        ramStrategy: 'mmap + spillover',
        kvCache: 'Auto',
        vision: 'Auto-detect',
        threads: cpus ? `Auto (${cpus} logical)` : 'Auto',
        batch: 'Auto',
        vramReserve: 'Auto',
        promptCache: 'Auto',
      },
      reason: 'Select a GGUF model to calculate the real memory plan.',
    };
  }
  const preview = view.modelLoaded && view.runtimeSettingsDirty
    ? 'PREVIEW ONLY — changes are not applied until model reload. '
    : '';
  const rationale = nonEmptyString(plan.rationale) ||
    'Runtime plan calculated from current hardware and model settings.';
  return {
    cells: cellsFromPlan(plan, view.hardware),
    reason: `${preview}Effective acceleration: ${effectiveAccelerationName(plan.speculativeMode)} · ${rationale}`,
  };
}

function usagePercent(used, total) {
  return Math.max(0, Math.min(100, Math.round((used / total) * 100)));
}

// The RAM and VRAM texts and bars of one `get_hardware_info` answer.
function hardwareView(info) {
  const h = info || {};
  const view = {
    ramText: 'RAM information unavailable',
    ramPercent: 0,
    vramText: 'GPU/VRAM information unavailable',
    vramPercent: 0,
  };
  if (isNumber(h.ramTotalBytes) && h.ramTotalBytes > 0 && isNumber(h.ramAvailableBytes)) {
    const used = Math.max(0, h.ramTotalBytes - h.ramAvailableBytes);
    const low = h.ramAvailableBytes < LOW_FREE_RAM_BYTES ? ' · LOW FREE RAM' : '';
    view.ramText = `${formatGiB(used)} / ${formatGiB(h.ramTotalBytes)} used${low}`;
    view.ramPercent = usagePercent(used, h.ramTotalBytes);
  }
  const gpuName = nonEmptyString(h.gpuName);
  if (isNumber(h.vramTotalBytes) && h.vramTotalBytes > 0) {
    let used = 0;
    if (isNumber(h.vramUsedBytes)) used = h.vramUsedBytes;
    else if (isNumber(h.vramFreeBytes)) used = Math.max(0, h.vramTotalBytes - h.vramFreeBytes);
    view.vramText = `${gpuName || 'GPU'} • ${formatGiB(used)} / ${formatGiB(h.vramTotalBytes)} used`;
    view.vramPercent = usagePercent(used, h.vramTotalBytes);
  } else if (gpuName) {
    view.vramText = `${gpuName} • dedicated VRAM unavailable`;
  }
  return view;
}

function speedText(value, estimated) {
  if (!isNumber(value) || value < 0) return null;
  return (estimated ? '~' : '') + value.toFixed(1);
}

// The cards of one completed request's metrics. `ctx`: profile, context, selectedModelSize and the
// hardware (null until read).
function completedMetricsView(metrics, ctx) {
  const m = metrics && typeof metrics === 'object' ? metrics : {};
  const promptEstimated = m.promptRateEstimated === true;
  const outputEstimated = m.completionRateEstimated === true;
  const prompt = speedText(m.promptTokensPerSecond, promptEstimated);
  const output = speedText(m.completionTokensPerSecond, outputEstimated);
  const ttft = isNumber(m.ttftMs) && m.ttftMs >= 0 ? (m.ttftMs / 1000).toFixed(2) : null;
  const estimated = (prompt !== null && promptEstimated) || (output !== null && outputEstimated);
  let badge = 'MEASURED';
  if (prompt === null && output === null && ttft === null) badge = 'NO DATA';
  else if (estimated) badge = 'ESTIMATED';
  const rows = [
    [ctx.profile, output !== null ? `${output} tok/s` : 'No speed reported'],
    ['Prompt', prompt !== null ? `${prompt} tok/s` : 'Unavailable'],
    ['TTFT', ttft !== null ? `${ttft} sec` : 'Streaming only'],
  ];
  if (isNumber(m.promptTokens)) {
    rows.push(['Prompt size', `${groupDigits(m.promptTokens)} tokens / ${groupDigits(ctx.context)} context`]);
    if (m.promptTokens >= LONG_PROMPT_TOKENS) rows.push(['Long prompt', 'Keep full 64K context · reuse prefix cache']);
  }
  const rate = output !== null ? m.completionTokensPerSecond : 0;
  const vramTotal = ctx.hardware && isNumber(ctx.hardware.vramTotalBytes) ? ctx.hardware.vramTotalBytes : 0;
  const cpuHeavy = ctx.selectedModelSize >= CPU_HEAVY_MODEL_BYTES && ctx.hardware && vramTotal < CPU_HEAVY_VRAM_BYTES;
  if (rate > 0 && rate < 2 && cpuHeavy) {
    rows.push(['CPU-heavy 27B', 'Try 4B–8B GGUF for higher tok/s']);
  }
  if (estimated) rows.push(['~ = estimate', 'Backend timing unavailable']);
  return {
    prompt: prompt !== null ? prompt : '—',
    output: output !== null ? output : '—',
    ttft: ttft !== null ? ttft : '—',
    badge,
    highlighted: badge !== 'NO DATA',
    rows,
  };
}

// The last acceptance line of the engine log as a row, or null when it has none.
function draftAcceptanceRow(logText, planMode) {
  const pattern = /draft acceptance\s*=\s*([0-9]*\.?[0-9]+)\s*\(\s*(\d+)\s*accepted\s*\/\s*(\d+)\s*generated\s*\)/g;
  let last = null;
  for (const match of String(logText).matchAll(pattern)) last = match;
  if (!last) return null;
  const label = planMode === 'ngram-simple' ? 'N-gram acceptance' : 'Draft acceptance';
  return [label, `${(Number(last[1]) * 100).toFixed(1)}% · ${last[2]}/${last[3]} tokens`];
}

function draftCheckText(result) {
  const r = result || {};
  return `Compatible vocabulary (${groupDigits(isNumber(r.tokens) ? r.tokens : 0)} tokens). ${r.warning || ''}`.trim();
}

function fileNameOf(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

// The workspace's own state; the launch settings and the plan are in `state`.
const runtimeWorkspace = {
  planTicket: 0,
  hardwareBusy: false,
  lastMetricsId: null,
  draftCheckTicket: 0,
  draftLabel: '',
};

function setSwitch(id, on, disabled) {
  const el = byId(id);
  if (!el) return;
  el.setAttribute('aria-checked', String(Boolean(on)));
  el.disabled = Boolean(disabled);
}

function setSelect(id, value, disabled) {
  const el = byId(id);
  if (!el) return;
  setValue(id, String(value));
  el.disabled = Boolean(disabled);
}

// The launch controls from the page state; in the remote and BrambleDex modes they are disabled.
function renderLaunchSettings() {
  const brambledex = state.backendMode === 'brambledex';
  const fixed = !isLocalBackendMode(state.backendMode);
  for (const segment of document.querySelectorAll('[data-action="performance-mode"]')) {
    const active = segment.dataset.value === state.mode;
    segment.setAttribute('aria-pressed', String(active));
    segment.classList.toggle('is-active', active);
    segment.disabled = fixed;
  }
  setSelect('contextSelect', state.context, fixed);
  setSelect('parallelSelect', state.parallelSlots, fixed);
  setSelect('accelerationSelect', state.speculativeMode, fixed);
  setSelect('draftTokensSelect', state.draftTokens, false);
  setSwitch('flashAttentionSwitch', state.flashAttention, fixed);
  setSwitch('autoStartSwitch', state.autoStartModel, false);
  const draft = byId('draftSettings');
  if (draft) draft.hidden = !DRAFT_MODES.includes(state.speculativeMode);
  if (!state.draftModelPath) runtimeWorkspace.draftLabel = '';
  setText('draftModelLabel', state.draftModelPath
    ? runtimeWorkspace.draftLabel || fileNameOf(state.draftModelPath)
    : 'No draft model selected');
  setText('turboFitTitle', brambledex ? 'Startup settings' : 'Turbo Fit');
  const note = byId('brambledexSettingsNote');
  if (note) note.hidden = !brambledex;
  const remote = state.backendMode === 'external' || state.backendMode === 'fenn4';
  setText('turboFitActionButton', remote ? 'Test backend connection' : 'Run Turbo Fit again');
}

function planView() {
  return {
    backendMode: state.backendMode,
    plan: state.runtimePlan,
    hardware: state.hardware,
    modelLoaded: state.modelLoaded,
    runtimeSettingsDirty: state.runtimeSettingsDirty,
    brambledexActiveSlotLimit: state.brambledexActiveSlotLimit,
    brambledexVisionStatus: state.brambledexVisionStatus,
    externalVisionEnabled: externalVisionEnabled(),
  };
}

function renderSlotsHint() {
  setText('parallelHint', slotsHintText(slotReservation(state.modelLoaded ? state.runtimeInfo : null, state)));
}

function renderPlanCells() {
  const view = planCellsView(planView());
  for (const cell of document.querySelectorAll('[data-plan-cell]')) {
    const text = view.cells[cell.dataset.planCell];
    if (text !== undefined && cell.textContent !== text) cell.textContent = text;
  }
  setText('planReason', view.reason);
  renderSlotsHint();
}

// The plan of the engine just loaded; previews still in flight were computed before the load and
// never replace it.
function takeRunningPlan(plan) {
  runtimeWorkspace.planTicket += 1;
  state.runtimePlan = plan || null;
}

// The plan the core would launch with. A loaded engine whose settings did not change keeps its
// own plan: one computed now would count the memory that engine holds as taken.
async function previewRuntimePlan() {
  if (state.modelLoaded && !state.runtimeSettingsDirty && state.runtimePlan) {
    renderPlanCells();
    return state.runtimePlan;
  }
  const ticket = ++runtimeWorkspace.planTicket;
  if (!isLocalBackendMode(state.backendMode) || !state.selectedModelPath) {
    state.runtimePlan = null;
    renderPlanCells();
    return null;
  }
  try {
    const plan = await invoke('preview_runtime_plan', launchArgs(state));
    if (ticket !== runtimeWorkspace.planTicket) return state.runtimePlan;
    state.runtimePlan = plan || null;
    renderPlanCells();
    return state.runtimePlan;
  } catch (error) {
    if (ticket !== runtimeWorkspace.planTicket) return state.runtimePlan;
    state.runtimePlan = null;
    renderPlanCells();
    setText('planReason', 'Could not preview Turbo Fit plan: ' + errorText(error));
    return null;
  }
}

function markRuntimeSettingsDirty(message) {
  state.runtimeSettingsDirty = true;
  state.runtimePlan = null;
  renderPlanCells();
  previewRuntimePlan();
  persistSettings();
  if (isLocalBackendMode(state.backendMode) && state.modelLoaded) {
    setText('loadModelButton', 'Apply & reload');
    setStatus(message || 'Runtime settings changed — reload model to apply', 'warn');
  }
}

function choosePerformanceMode(mode) {
  if (!PERFORMANCE_MODES.includes(mode)) return;
  state.mode = mode;
  const profile = performanceProfile(mode);
  renderLaunchSettings();
  setTurboFitBadge(performanceBadge());
  setLatestInference('WAITING', false, [[profile, 'Apply profile, then run inference']]);
  markRuntimeSettingsDirty(`${profile} selected — reload model to apply`);
}

function toggleFlashAttention() {
  state.flashAttention = !state.flashAttention;
  renderLaunchSettings();
  markRuntimeSettingsDirty(state.flashAttention
    ? 'Flash Attention enabled — reload model to apply'
    : 'Flash Attention disabled — reload model to apply');
}

function toggleAutoStart() {
  state.autoStartModel = !state.autoStartModel;
  renderLaunchSettings();
  persistSettings();
}

// A launch select changed: the value is taken, shown and marked for the next reload.
function onLaunchSettingChange(select) {
  const value = select.value;
  const setting = select.dataset.setting;
  if (setting === 'context') {
    state.context = Number(value);
    setText('contextHint', contextHintText(state.context, false));
    markRuntimeSettingsDirty(`${kiloTokens(state.context)}K context selected — reload model to apply`);
  } else if (setting === 'parallelSlots') {
    state.parallelSlots = Number(value);
    markRuntimeSettingsDirty(`Parallel ${state.parallelSlots} requested — reload safely when no inference is active`);
  } else if (setting === 'speculativeMode') {
    state.speculativeMode = value;
    renderLaunchSettings();
    markRuntimeSettingsDirty('Acceleration policy changed — apply & reload only when Hermes is idle. ' +
      'Normal restores the previous engine configuration.');
    verifyDraftSelection();
  } else if (setting === 'draftTokens') {
    state.draftTokens = Number(value);
    markRuntimeSettingsDirty('Draft token count changed — reload model to apply');
  }
}

// The target and the draft GGUF are compared before any reload; no engine is stopped for it.
async function verifyDraftSelection() {
  if (!DRAFT_MODES.includes(state.speculativeMode)) return;
  const ticket = ++runtimeWorkspace.draftCheckTicket;
  if (!state.selectedModelPath || !state.draftModelPath) {
    setText('draftCompatibility',
      'Select both a target GGUF and a lightweight draft GGUF. No engine will be stopped during this check.');
    return;
  }
  setText('draftCompatibility', 'Checking GGUF vocab, BPE merges, special tokens, and architecture…');
  let text;
  try {
    const result = await invoke('check_draft_compatibility', {
      modelPath: state.selectedModelPath,
      draftModelPath: state.draftModelPath,
    });
    text = draftCheckText(result);
  } catch (error) {
    text = `Draft not usable: ${withFullStop(errorText(error))} Leave speculative decoding disabled until fixed.`;
  }
  if (ticket === runtimeWorkspace.draftCheckTicket) setText('draftCompatibility', text);
}

async function chooseDraftModel() {
  setButton('chooseDraftButton', { disabled: true });
  try {
    const model = await invoke('choose_draft_model');
    if (!model) return;
    state.draftModelPath = model.path;
    runtimeWorkspace.draftLabel = `${model.name} · ${formatGiB(model.sizeBytes)}`;
    renderLaunchSettings();
    markRuntimeSettingsDirty('Draft GGUF selected — validation pending; current engine unchanged');
    verifyDraftSelection();
  } catch (error) {
    setText('draftCompatibility', 'Draft selection failed: ' + errorText(error));
  } finally {
    setButton('chooseDraftButton', { disabled: false });
  }
}

async function restartEngine() {
  if (state.backendMode === 'brambledex') {
    try {
      const controller = brambleDexController();
      await controller.unloadModel();
      await controller.loadModel({ allowPowerSetup: true });
    } catch (error) {
      setStatus(errorText(error), 'bad');
    }
  } else if (isLocalBackendMode(state.backendMode) && state.selectedModelPath) {
    await loadLocalModel({ autoStart: false, forceReload: true });
  }
}

function runTurboFitAction() {
  if (isLocalBackendMode(state.backendMode)) return loadLocalModel({ autoStart: false, forceReload: true });
  if (state.backendMode === 'external' || state.backendMode === 'fenn4') return testBackendConnection();
  return undefined;
}

function showHardware(info) {
  const view = hardwareView(info);
  setText('ramText', view.ramText);
  setText('vramText', view.vramText);
  const ram = byId('ramBar');
  if (ram) ram.style.width = `${view.ramPercent}%`;
  const vram = byId('vramBar');
  if (vram) vram.style.width = `${view.vramPercent}%`;
}

// At start-up, after a load or unload, and by "Refresh"; one at a time.
async function refreshHardware() {
  if (runtimeWorkspace.hardwareBusy) return;
  runtimeWorkspace.hardwareBusy = true;
  setButton('refreshHardwareButton', { text: 'Refreshing…', disabled: true });
  try {
    const info = await invoke('get_hardware_info');
    state.hardware = info;
    document.dispatchEvent(new CustomEvent('brambledex-hardware-snapshot', {
      detail: { ramTotalBytes: info && info.ramTotalBytes, ramAvailableBytes: info && info.ramAvailableBytes },
    }));
    showHardware(info);
    renderPlanCells();
    await previewRuntimePlan();
  } catch (error) {
    setText('vramText', 'Hardware detection failed');
    setText('ramText', errorText(error));
  } finally {
    runtimeWorkspace.hardwareBusy = false;
    setButton('refreshHardwareButton', { text: 'Refresh', disabled: false });
  }
}

// Every appended inference-log entry comes here; only a successful response newer than the last
// one shown changes the cards.
function showCompletedInferenceMetrics(entry) {
  if (!entry || entry.stage !== 'response' || entry.level !== 'success' || !isNumber(entry.id)) return;
  if (runtimeWorkspace.lastMetricsId !== null && entry.id <= runtimeWorkspace.lastMetricsId) return;
  runtimeWorkspace.lastMetricsId = entry.id;
  const view = completedMetricsView(entry.metrics, {
    profile: performanceProfile(state.mode),
    context: state.context,
    selectedModelSize: state.selectedModelSize,
    hardware: state.hardware,
  });
  setText('metricPrompt', view.prompt);
  setText('metricOutput', view.output);
  setText('metricTtft', view.ttft);
  setLatestInference(view.badge, view.highlighted, view.rows);
  updateDraftAcceptance(view);
}

// The speculative engines print their acceptance in the engine log; the row is added unless
// another request completed while the log was read. Failures leave the card as it is.
async function updateDraftAcceptance(view) {
  const planMode = state.runtimePlan && state.runtimePlan.speculativeMode;
  if (!ACCEPTANCE_MODES.includes(planMode)) return;
  const shownId = runtimeWorkspace.lastMetricsId;
  try {
    const tail = await invoke('get_engine_log_tail', { lines: ENGINE_LOG_TAIL_LINES });
    if (shownId !== runtimeWorkspace.lastMetricsId) return;
    const row = draftAcceptanceRow(tail, planMode);
    if (row) setLatestInference(view.badge, view.highlighted, view.rows.concat([row]));
  } catch (_) {
    // The acceptance row is optional.
  }
}

// ---------------------------------------------------------------------------------------------
// Vision: the image test of the Model library and the external vision provider's settings. An
// enabled external provider is authoritative: the page then never falls back to local vision.
// The provider's key stays in the core's vision settings; the key field shows the core's mask,
// which a save sends back unchanged unless a new key was typed. A poll never overwrites unsaved
// edits, a focused field or a running save.

const VISION_LOOPBACK_API = 'http://127.0.0.1:11435/v1';
const MANAGED_VISION_TYPES = ['image/jpeg', 'image/png', 'image/webp', 'image/bmp', 'image/gif'];
const VISION_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
const MANAGED_VISION_MAX_BYTES = 10 * 1024 * 1024;
const VISION_MAX_BYTES = 15 * 1024 * 1024;
const VISION_FIELDS = ['vlEnabledInput', 'vlEndpointInput', 'vlApiKeyInput', 'vlModelInput'];
const VISION_TEXTS = {
  unsaved: 'มีการแก้ไขการเชื่อมต่อ · กดบันทึกการตั้งค่าก่อนทดสอบส่งภาพ',
  notReady: 'ยังไม่มี Local Vision ที่พร้อมใช้ กรุณาโหลดโมเดลพร้อม Projector หรือเปิด External VL API',
  listHint: 'ดึงรายชื่อจาก API เพื่อเลือกโมเดล หรือพิมพ์ Model ID ด้วยตนเอง',
};

function brambleDexVisionPlacement(status) {
  const gpu = status.gpu_available === true;
  if (status.placement === 'gpu') return 'GTX 1650';
  if (status.placement === 'cpu') return gpu ? 'CPU Fallback' : 'CPU Dedicated';
  return gpu ? 'GTX 1650 · Standby' : 'CPU · Standby';
}

const BRAMBLEDEX_VISION_PHASES = { idle: 'Idle', loading: 'Loading', ready: 'Ready', encoding: 'Encoding', error: 'Unavailable' };

// The BrambleDex local vision's route and advice texts from its status (null: none yet).
function brambleDexVisionTexts(status) {
  if (!status || typeof status !== 'object') {
    return { route: 'Local Vision · Projector', advice: 'Local Vision · โหลดเฉพาะเมื่อมีภาพ · ไม่ส่งภาพออกภายนอก' };
  }
  const placement = brambleDexVisionPlacement(status);
  const phase = BRAMBLEDEX_VISION_PHASES[status.phase] || 'Standby';
  const parts = [placement, phase];
  const onGpu = status.gpu_loaded === true;
  if (onGpu && isNumber(status.vram_used_mib)) parts.push(`VRAM ${status.vram_used_mib} MiB`);
  if (onGpu && isNumber(status.temperature_c)) parts.push(`${status.temperature_c}°C`);
  if (isNumber(status.load_ms)) parts.push(`Load ${(status.load_ms / 1000).toFixed(2)}s`);
  if (isNumber(status.encode_ms)) parts.push(`Encode ${(status.encode_ms / 1000).toFixed(2)}s`);
  if (isNumber(status.cache_entries)) parts.push(`Cache ${status.cache_entries} ภาพ`);
  let residency = ' · Dedicated CPU · Adaptive residency / RAM guard';
  if (status.gpu_available === true) {
    residency = status.keep_resident === true
      ? ' · Preloaded GTX 1650 → CPU Fallback · คง Vision ไว้จนปิด Runtime หรือทรัพยากรไม่ปลอดภัย'
      : ' · Auto Placement: GTX 1650 → CPU · คืน VRAM หลังว่าง 5 นาที หรือเมื่อทรัพยากรไม่พอ';
  }
  return { route: `Local Vision · ${placement} · ${phase}`, advice: parts.join(' · ') + residency };
}

// Whether the test runs locally, may run at all, and the panel's texts. `view`: backendMode,
// modelLoaded, brambledexLocalVision, brambledexVisionStatus, visionProjector, config (the core's
// last `VlConfig`, or null) and dirty.
function visionReadiness(view) {
  const config = view.config || {};
  const bramble = view.backendMode === 'brambledex';
  const localReady = bramble
    ? view.modelLoaded === true && view.brambledexLocalVision === true
    : isLocalBackendMode(view.backendMode) && view.modelLoaded === true && Boolean(nonEmptyString(view.visionProjector));
  const external = config.enabled === true;
  const useLocal = !external && localReady;
  const externalReady = external && Boolean(nonEmptyString(config.endpoint)) && Boolean(nonEmptyString(config.model));
  const out = {
    useLocal,
    externalReady,
    managed: useLocal && bramble,
    possible: !view.dirty && (useLocal || externalReady),
    external,
    providerHint: external ? 'Enabled · sends images externally' : 'Off',
    formats: bramble && !external ? 'JPG / PNG / WebP / BMP / GIF (still) · 10 MiB' : 'JPG / PNG / WebP · 15 MiB',
    accept: (bramble && !external ? MANAGED_VISION_TYPES : VISION_TYPES).join(','),
    sendText: useLocal ? 'วิเคราะห์ภาพในเครื่อง' : 'วิเคราะห์ภาพผ่าน Vision API',
  };
  const brambleTexts = bramble ? brambleDexVisionTexts(view.brambledexVisionStatus) : null;
  if (external) {
    out.route = `External Vision · ${nonEmptyString(config.model) || 'ยังไม่เลือกโมเดล'}`;
    out.routeKind = 'external';
    out.advice = 'External Vision เปิดใช้งาน · ภาพจะถูกส่งไปยัง Provider ที่ตั้งค่า';
  } else if (localReady) {
    out.route = brambleTexts ? brambleTexts.route : 'Local Vision · Projector';
    out.routeKind = 'local';
    out.advice = brambleTexts ? brambleTexts.advice : `Local Vision พร้อมใช้งาน · ${view.visionProjector}`;
  } else if (bramble) {
    out.route = 'Local Vision · Not ready';
    out.routeKind = 'local';
    out.advice = 'โหลด Text และ Vision พร้อมกันจากปุ่ม Load model';
  } else {
    out.route = 'Vision not ready';
    out.routeKind = null;
    out.advice = 'โหลดโมเดลที่มี Vision Projector หรือตั้งค่า External Vision';
  }
  return out;
}

// The suggestions of a provider's model list and the hint. `models` null: not fetched.
function visionModelOptions(models, showAll) {
  if (!Array.isArray(models)) return { options: [], hint: VISION_TEXTS.listHint };
  const usable = models.filter((m) => m && typeof m === 'object' && nonEmptyString(m.id));
  const known = usable.filter((m) => m.vision === true);
  const uncertain = usable.filter((m) => m.vision !== true && m.verified !== true);
  const excluded = usable.filter((m) => m.vision !== true && m.verified === true).length;
  let shown = known.length ? known : uncertain;
  if (showAll) shown = known.concat(uncertain);
  const label = (m) => {
    if (m.verified === true) return 'Vision confirmed by provider';
    return m.vision === true ? 'Vision likely (name match)' : 'Vision unverified';
  };
  return {
    options: shown.map((m) => ({ id: m.id, label: label(m) })),
    hint: `พบ ${usable.length} โมเดล · เลือกได้ ${shown.length} รายการ · ตัด ${excluded} โมเดลที่ Provider ระบุว่าไม่รองรับภาพ ` +
      '(โมเดลที่ไม่ยืนยันต้องทดลองด้วยภาพจริง)',
  };
}

// Why a chosen file may not be sent, or null.
function visionFileRefusal(file, managed) {
  const types = managed ? MANAGED_VISION_TYPES : VISION_TYPES;
  const limit = managed ? MANAGED_VISION_MAX_BYTES : VISION_MAX_BYTES;
  if (types.includes(file.type) && file.size <= limit) return null;
  return managed ? 'รองรับ JPG, PNG, WebP, BMP และ GIF ภาพนิ่ง ไม่เกิน 10 MiB' : 'รองรับ JPG, PNG, WebP ไม่เกิน 15 MiB';
}

// The local test's chat body: the question and the image as a data URL.
function localVisionRequestBody(question, dataUrl, view) {
  const bramble = view.backendMode === 'brambledex';
  const body = {
    model: bramble ? MANAGED_BACKEND_ROUTES.brambledex.model : nonEmptyString(view.selectedModelName) || view.modelId,
    messages: [{ role: 'user', content: [{ type: 'text', text: question }, { type: 'image_url', image_url: { url: dataUrl } }] }],
    max_tokens: 256,
    stream: false,
    temperature: bramble ? 0 : 0.2,
  };
  if (bramble) body.reasoning_effort = 'none';
  return body;
}

// The panel's state: the core's last configuration, unsaved edits, the save, the model fetch and
// its list, and the test in flight.
const visionPanel = {
  current: null,
  dirty: false,
  saving: false,
  fetching: false,
  models: null,
  sending: false,
};

function externalVisionEnabled() {
  return Boolean(visionPanel.current && visionPanel.current.enabled === true);
}

function visionView() {
  return {
    backendMode: state.backendMode,
    modelLoaded: state.modelLoaded,
    brambledexLocalVision: state.brambledexLocalVision,
    brambledexVisionStatus: state.brambledexVisionStatus,
    visionProjector: state.runtimePlan && state.runtimePlan.visionProjector,
    config: visionPanel.current,
    dirty: visionPanel.dirty,
  };
}

function visionImageFile() {
  const input = byId('vlImageInput');
  return input && input.files && input.files.length ? input.files[0] : null;
}

function syncVisionSend() {
  const ready = visionReadiness(visionView());
  const question = fieldValue('vlQuestionInput').trim();
  setButton('vlSendButton', {
    text: ready.sendText,
    disabled: visionPanel.sending || visionPanel.saving || !ready.possible || !visionImageFile() || !question,
  });
}

function setVisionRoute(text, kind) {
  setText('vlRouteStatus', text);
  const route = byId('vlRouteStatus');
  if (!route) return;
  route.classList.toggle('is-external', kind === 'external');
  route.classList.toggle('is-local', kind === 'local');
}

function showVisionState() {
  const ready = visionReadiness(visionView());
  setText('vlProviderHint', ready.providerHint);
  setText('vlFormatHint', ready.formats);
  const picker = byId('vlImageInput');
  if (picker && picker.accept !== ready.accept) picker.accept = ready.accept;
  syncModelWorkspace();
  if (state.backendMode === 'brambledex') renderPlanCells();
  setVisionRoute(ready.route, ready.routeKind);
  setText('vlAdvice', ready.advice);
  syncVisionSend();
}

function focusedField(id) {
  return document.activeElement === byId(id);
}

// The core's configuration into the panel; skipped while a save runs or edits are unsaved.
function renderVlConfig(config) {
  if (visionPanel.saving || visionPanel.dirty) return;
  visionPanel.current = config && typeof config === 'object' ? config : null;
  const c = visionPanel.current || {};
  if (!focusedField('vlEnabledInput')) setChecked('vlEnabledInput', c.enabled === true);
  for (const [id, key] of [['vlEndpointInput', 'endpoint'], ['vlApiKeyInput', 'apiKey'], ['vlModelInput', 'model']]) {
    if (!focusedField(id)) setValue(id, typeof c[key] === 'string' ? c[key] : '');
  }
  showVisionState();
}

async function loadVisionConfig() {
  if (visionPanel.saving || visionPanel.dirty) return;
  try {
    renderVlConfig(await invoke('get_vl_config'));
  } catch (error) {
    if (!visionPanel.saving && !visionPanel.dirty) setText('vlAdvice', 'Vision API settings unavailable: ' + errorText(error));
  }
}

function onVisionFieldEdit() {
  if (visionPanel.saving) return;
  visionPanel.dirty = true;
  setText('vlAdvice', VISION_TEXTS.unsaved);
  setVisionRoute('การตั้งค่ายังไม่บันทึก', null);
  syncVisionSend();
}

function setVisionInputsEnabled(enabled) {
  for (const id of VISION_FIELDS.concat(['vlSaveButton'])) setButton(id, { disabled: !enabled });
}

// "บันทึกการตั้งค่า", and "Save settings" of the backend dialog. One save at a time.
async function saveVlConfig() {
  const panel = visionPanel;
  if (panel.saving) return;
  panel.saving = true;
  setVisionInputsEnabled(false);
  setButton('vlSendButton', { disabled: true });
  const config = {
    enabled: Boolean(byId('vlEnabledInput') && byId('vlEnabledInput').checked),
    endpoint: fieldValue('vlEndpointInput').trim(),
    apiKey: fieldValue('vlApiKeyInput').trim(),
    model: fieldValue('vlModelInput').trim(),
  };
  let message;
  let saved = null;
  try {
    saved = await invoke('save_vl_config', { config });
    message = saved && saved.enabled === true
      ? 'บันทึกแล้ว — External Vision พร้อมใช้งานกับโมเดลที่เลือก'
      : 'บันทึกแล้ว — External Vision ปิดอยู่';
  } catch (error) {
    message = 'บันทึก Vision API settings ไม่สำเร็จ: ' + errorText(error);
  }
  panel.saving = false;
  setVisionInputsEnabled(true);
  if (saved !== null) {
    panel.dirty = false;
    renderVlConfig(saved);
  } else {
    syncVisionSend();
  }
  setText('vlAdvice', message);
}

function renderVlModelOptions() {
  const view = visionModelOptions(visionPanel.models, Boolean(byId('vlShowAllInput') && byId('vlShowAllInput').checked));
  const list = byId('vlModelOptions');
  if (list) {
    list.replaceChildren(...view.options.map((option) => {
      const el = document.createElement('option');
      el.value = option.id;
      el.label = option.label;
      return el;
    }));
  }
  setText('vlModelHint', view.hint);
}

async function fetchVlModels() {
  const panel = visionPanel;
  if (panel.fetching) return;
  const endpoint = fieldValue('vlEndpointInput').trim();
  if (!endpoint) {
    setText('vlModelHint', 'กรุณาระบุ API URL ก่อนดึงรายชื่อโมเดล');
    return;
  }
  panel.fetching = true;
  setButton('vlFetchModelsButton', { text: 'กำลังดึงรายการ…', disabled: true });
  setText('vlModelHint', 'กำลังตรวจสอบ /models ของ Provider…');
  try {
    const answer = await invoke('list_vl_models', { endpoint, apiKey: fieldValue('vlApiKeyInput').trim() });
    panel.models = answer && Array.isArray(answer.models) ? answer.models : [];
    renderVlModelOptions();
    if (panel.models.length === 0) setText('vlModelHint', 'Provider ไม่ส่งรายการโมเดลกลับมา · สามารถกรอก Model ID เองได้');
  } catch (error) {
    panel.models = [];
    renderVlModelOptions();
    setText('vlModelHint', 'ดึงรายชื่อโมเดลไม่สำเร็จ: ' + errorText(error));
  } finally {
    panel.fetching = false;
    setButton('vlFetchModelsButton', { text: 'ดึงรายชื่อโมเดล', disabled: false });
  }
}

function showVisionResult(lines, failed) {
  const result = byId('vlResult');
  if (!result) return;
  result.classList.toggle('is-error', Boolean(failed));
  result.replaceChildren(...lines.map(([className, text]) => textElement('p', className, text)));
}

function readImageDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error('อ่านไฟล์ภาพไม่สำเร็จ'));
    reader.readAsDataURL(file);
  });
}

async function postVision(path, body) {
  const response = await fetch(`${VISION_LOOPBACK_API}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${await response.text()}`);
  return response.json();
}

// One request of the test: {answer, elapsedMs, model}.
async function runVisionRequest(ready, question, dataUrl, file) {
  if (ready.useLocal) {
    const started = Date.now();
    const reply = await postVision('/chat/completions', localVisionRequestBody(question, dataUrl, state));
    const message = reply && Array.isArray(reply.choices) && reply.choices[0] && reply.choices[0].message;
    return { answer: message && typeof message.content === 'string' ? message.content : '', elapsedMs: Date.now() - started, model: reply && reply.model };
  }
  const reply = await postVision('/vellumo/vision/complete', {
    image_b64: dataUrl.slice(dataUrl.indexOf(',') + 1),
    image_mime: file.type,
    prompt: question,
    model: visionPanel.current.model,
  });
  return { answer: reply && typeof reply.vl_answer === 'string' ? reply.vl_answer : '', elapsedMs: reply && reply.elapsed_ms, model: reply && reply.model };
}

// The checks before sending; answers the refusal's text, or null.
function visionTestRefusal(ready, file, question) {
  if (!ready.useLocal && !ready.externalReady) return VISION_TEXTS.notReady;
  if (!file) return 'กรุณาเลือกไฟล์ภาพก่อน';
  if (!question) return 'กรุณาพิมพ์คำถามก่อน';
  return visionFileRefusal(file, ready.managed);
}

async function sendVisionTest() {
  const panel = visionPanel;
  if (panel.sending) return;
  const ready = visionReadiness(visionView());
  const file = visionImageFile();
  const question = fieldValue('vlQuestionInput').trim();
  const refusal = visionTestRefusal(ready, file, question);
  if (refusal) {
    showVisionResult([['vision-error', refusal]], true);
    return;
  }
  panel.sending = true;
  syncVisionSend();
  showVisionResult([['vision-note', ready.useLocal
    ? 'กำลังวิเคราะห์ภาพด้วย Qwen ในเครื่อง (ไม่มีการส่งภาพออกไปภายนอก)…'
    : 'กำลังส่งภาพไปยัง External VL API…']], false);
  try {
    let dataUrl;
    try {
      dataUrl = await readImageDataUrl(file);
    } catch (error) {
      showVisionResult([['vision-error', errorText(error)]], true);
      return;
    }
    await finishVisionTest(ready, question, dataUrl, file);
  } catch (error) {
    showVisionResult([['vision-error', 'ข้อผิดพลาด: ' + errorText(error)]], true);
  } finally {
    panel.sending = false;
    syncVisionSend();
  }
}

async function finishVisionTest(ready, question, dataUrl, file) {
  let reply;
  try {
    reply = await runVisionRequest(ready, question, dataUrl, file);
    if (reply.answer.trim() === '') {
      throw new Error('Vision model returned no visible answer; review reasoning budget and engine logs');
    }
  } catch (error) {
    showVisionResult([['vision-error', 'เรียก VL API ไม่สำเร็จ: ' + errorText(error)]], true);
    setText('vlAdvice', 'ข้อผิดพลาดจาก VL API');
    return;
  }
  const model = nonEmptyString(reply.model) || state.selectedModelName || '—';
  showVisionResult([
    ['vision-answer-head', ready.useLocal ? 'Local Vision ตอบ:' : 'VL API ตอบ:'],
    ['vision-answer', reply.answer],
    ['vision-meta', `ใช้เวลา ${reply.elapsedMs} ms · โมเดล: ${model}`],
  ], false);
  setText('vlAdvice', ready.useLocal ? 'Local Vision ทำงานสำเร็จ · ภาพประมวลผลภายในเครื่อง' : 'ได้รับคำตอบจาก VL API แล้ว');
}

// ---------------------------------------------------------------------------------------------
// Backend connection dialog: the public API address, the backend mode with its fields, saving the
// route to the core, the connection test, the managed Fenn4 engine and the llama-server path. The
// core is the authority for the route and answers with what it stored; an API key it holds comes
// back as its mask, which a save sends back unchanged unless the user typed a new key.

// The routes of the managed engines: a save in their modes sends these, never the form's fields.
const MANAGED_BACKEND_ROUTES = {
  fenn4: { baseUrl: 'http://127.0.0.1:8132/v1', model: 'fenn4_120b' },
  brambledex: { baseUrl: 'http://127.0.0.1:51436/v1', model: 'brambledex-lab' },
};
const FENN4_POLL_MS = 10000;
const BACKEND_MODE_EXPLANATIONS = {
  tandrel2: 'Tandrel² wraps the local GGUF runtime with the Vellumo harness profile',
  local: 'Local GGUF uses llama-server.exe',
  fenn4: 'Enter any OpenAI-compatible endpoint, including Hermes runtimes',
  external: 'Enter any OpenAI-compatible endpoint, including Hermes runtimes',
};

// The `BackendConfig` a save sends. `form` holds the dialog's fields as typed; `view` the page's
// mode, internal llama base, selection, model id and llama-server path. A local mode sends the
// internal base and no key whatever the external fields hold.
function backendConfigFromForm(form, view) {
  const mode = view.backendMode;
  const field = (name) => String(form[name] == null ? '' : form[name]).trim();
  if (isLocalBackendMode(mode)) {
    return {
      mode,
      baseUrl: view.internalLlamaBase,
      apiKey: '',
      model: nonEmptyString(view.selectedModelName) || nonEmptyString(view.modelId) || DEFAULT_MODEL_ID,
      llamaServerPath: field('llamaServerPath'),
    };
  }
  const managed = MANAGED_BACKEND_ROUTES[mode];
  if (managed) {
    return { mode, baseUrl: managed.baseUrl, apiKey: '', model: managed.model, llamaServerPath: view.llamaServerPath };
  }
  return {
    mode,
    baseUrl: field('baseUrl'),
    apiKey: field('apiKey'),
    model: field('model') || DEFAULT_MODEL_ID,
    llamaServerPath: view.llamaServerPath,
  };
}

function startsReady(text) {
  return typeof text === 'string' && text.startsWith('Ready');
}

// The dialog's own state: the Fenn4 stop request wins over a start or poll answer after it.
const backendDialog = {
  fenn4StopRequested: false,
  opener: null,
  saving: false,
};

function setBackendResult(text) {
  setText('backendResult', String(text));
}

function fieldValue(id) {
  const el = byId(id);
  return el ? el.value : '';
}

function readBackendForm() {
  return backendConfigFromForm({
    baseUrl: fieldValue('backendBaseUrlInput'),
    model: fieldValue('backendModelInput'),
    apiKey: fieldValue('backendApiKeyInput'),
    llamaServerPath: fieldValue('llamaServerPathInput'),
  }, state);
}

function fillBackendDialog() {
  setText('publicApiText', state.publicApi);
  setValue('backendBaseUrlInput', state.backendBaseUrl);
  setValue('backendModelInput', state.modelId);
  setValue('backendApiKeyInput', state.apiKey);
  setValue('llamaServerPathInput', state.llamaServerPath);
}

function openBackendDialog(opener) {
  const modal = byId('apiModal');
  if (!modal) return;
  backendDialog.opener = opener || null;
  modal.hidden = false;
  loadVisionConfig();
  const first = modal.querySelector('button:not([disabled]):not([hidden]), input:not([disabled])');
  if (first) first.focus();
}

function closeBackendDialog() {
  const modal = byId('apiModal');
  if (!modal || modal.hidden) return;
  modal.hidden = true;
  if (backendDialog.opener && backendDialog.opener.isConnected) backendDialog.opener.focus();
  backendDialog.opener = null;
}

// Everything that follows the backend mode: the page runtime mode, the mode buttons, the fields,
// the launch controls, the settings card's badge and action, and the model card.
function renderBackendMode() {
  syncModelWorkspace();
  const mode = state.backendMode;
  const brambledex = mode === 'brambledex';
  if (brambledex) panelCall('renderBrambleDexIdentity');
  for (const button of document.querySelectorAll('[data-action="backend-mode"]')) {
    const active = button.dataset.mode === mode;
    button.classList.toggle('is-active', active);
    button.setAttribute('aria-pressed', String(active));
    button.disabled = brambledex;
  }
  const show = (id, shown) => {
    const el = byId(id);
    if (el) el.hidden = !shown;
  };
  show('localBackendFields', isLocalBackendMode(mode));
  show('fenn4BackendFields', mode === 'fenn4');
  show('externalBackendFields', mode === 'external');
  renderLaunchSettings();
  setTurboFitBadge(REMOTE_SETTINGS_BADGES[mode] || performanceBadge());
  updateLoadAction();
}

function chooseBackendMode(mode) {
  if (!BACKEND_MODES.includes(mode) || mode === 'brambledex') return;
  state.backendMode = mode;
  state.runtimePlan = null;
  renderBackendMode();
  renderPlanCells();
  setBackendResult(BACKEND_MODE_EXPLANATIONS[mode]);
}

function takeBackendAnswer(saved) {
  const answer = saved && typeof saved === 'object' ? saved : {};
  if (nonEmptyString(answer.mode)) state.backendMode = answer.mode;
  if (typeof answer.baseUrl === 'string') state.backendBaseUrl = answer.baseUrl;
  if (typeof answer.apiKey === 'string') state.apiKey = answer.apiKey;
  if (nonEmptyString(answer.model)) state.modelId = answer.model;
  if (typeof answer.llamaServerPath === 'string') state.llamaServerPath = answer.llamaServerPath;
  setValue('backendApiKeyInput', state.apiKey);
}

// Sends the form's route to the core and takes what it stored. A failure goes to the caller.
async function saveBackendConfig(withMessage) {
  const saved = await invoke('set_backend_config', { config: readBackendForm() });
  takeBackendAnswer(saved);
  renderModelCard();
  persistSettings();
  updateLoadAction();
  if (withMessage) setBackendResult('Settings saved');
}

async function stopLocalEngineQuietly() {
  try {
    await invoke('stop_local_model');
  } catch (_) {
    // An external backend does not need the local engine; one that will not stop is left to Unload.
  }
  state.modelLoaded = false;
}

async function saveBackendSettings() {
  if (backendDialog.saving) return;
  backendDialog.saving = true;
  try {
    if (state.backendMode === 'external') await stopLocalEngineQuietly();
    await saveBackendConfig(true);
    await saveVlConfig();
    renderBackendMode();
    if (state.backendMode === 'fenn4') await startFenn4Backend();
    else if (state.backendMode === 'external') await testBackendConnection();
    else {
      state.modelLoaded = false;
      updateLoadAction();
      const text = state.selectedModelPath ? 'Local runtime selected — load model to apply' : 'Choose a GGUF model';
      setStatus(text, 'warn');
    }
  } catch (error) {
    setBackendResult(errorText(error));
  } finally {
    backendDialog.saving = false;
  }
}

// "Test connection", the Load button in the remote modes and the settings card's action there.
async function testBackendConnection() {
  setButton('testBackendButton', { disabled: true });
  setBackendResult('Testing connection…');
  try {
    if (state.backendMode === 'external') await stopLocalEngineQuietly();
    await saveBackendConfig(false);
    if (state.backendMode === 'fenn4') {
      await startFenn4Backend();
      return;
    }
    setBackendResult(await invoke('test_backend'));
    state.modelLoaded = true;
    updateLoadAction();
    setStatus('Backend connected', 'ok');
  } catch (error) {
    setBackendResult(errorText(error));
    state.modelLoaded = false;
    updateLoadAction();
    setStatus('Backend offline', 'bad');
  } finally {
    setButton('testBackendButton', { disabled: false });
  }
}

function showFenn4Ready() {
  state.modelLoaded = true;
  setStatus('Fenn4 ready', 'ok');
}

// Starts or adopts the managed Fenn4 engine; a failing command goes to the caller.
async function startFenn4Backend() {
  backendDialog.fenn4StopRequested = false;
  setBackendResult('Checking / starting Fenn4 on P100...');
  const text = await invoke('ensure_fenn4_backend');
  if (backendDialog.fenn4StopRequested) return;
  setBackendResult(text);
  if (startsReady(text)) showFenn4Ready();
  else {
    state.modelLoaded = false;
    setStatus('Fenn4 loading; API 11435 stays available', 'warn');
    if (!pageTimers.has('fenn4Status')) {
      pageTimers.every('fenn4Status', { period: FENN4_POLL_MS, run: pollFenn4Status });
    }
  }
  updateLoadAction();
}

async function pollFenn4Status() {
  if (state.backendMode !== 'fenn4' || backendDialog.fenn4StopRequested) {
    pageTimers.cancel('fenn4Status');
    return;
  }
  let text;
  try {
    text = await invoke('fenn4_backend_status');
  } catch (error) {
    pageTimers.cancel('fenn4Status');
    setBackendResult(errorText(error));
    setStatus('Fenn4 could not start', 'bad');
    return;
  }
  if (backendDialog.fenn4StopRequested) return;
  setBackendResult(text);
  if (!startsReady(text)) return;
  showFenn4Ready();
  updateLoadAction();
  pageTimers.cancel('fenn4Status');
}

// Stops only a Fenn4 process that the application started.
async function stopOwnedFenn4() {
  backendDialog.fenn4StopRequested = true;
  pageTimers.cancel('fenn4Status');
  try {
    setBackendResult(await invoke('stop_owned_fenn4_backend'));
    state.modelLoaded = false;
    updateLoadAction();
    setStatus('Fenn4 stopped', 'warn');
  } catch (error) {
    setBackendResult(errorText(error));
  }
}

async function browseLlamaServer() {
  try {
    const path = await invoke('choose_llama_server');
    if (typeof path !== 'string' || path === '') return;
    state.llamaServerPath = path;
    setValue('llamaServerPathInput', path);
    persistSettings();
    setBackendResult('llama-server.exe selected');
  } catch (error) {
    setBackendResult(errorText(error));
  }
}

// ---------------------------------------------------------------------------------------------
// BrambleDex model controls: the Model library's side of the managed BrambleDex engine. The
// controller of brambledex-runtime-preview.js starts, stops and polls the engine and reports by
// page events; here the page adopts the core's BrambleDex route, takes the status reports, and
// draws the card's BrambleDex states, the readiness summary, the parallel-slot limit and the
// Tesla P100 power limit with its start-up restore.

const BRAMBLEDEX_CONTEXT = 65536;
const BRAMBLEDEX_DEFAULT_NAME = 'Qwen4 35B A3B Uncensored';
const BRAMBLEDEX_FALLBACK_WATTS = 125;
const BRAMBLEDEX_FINAL_PHASES = ['stopped', 'ready', 'error'];
const GUARD_BLOCK_PREFIXES = ['OWNERSHIP_', 'PROXY_', 'GPU_UNSAFE:', 'GPU_TELEMETRY_LOST:'];
const P100_POWER_OUTSIDE =
  'Saved custom limit is outside the current driver range. Select Eco or a valid custom value.';
const P100_POWER_APPROVAL = 'Approve the Windows Administrator prompt to continue…';

function slotCount(value) {
  return Number.isInteger(value) && value >= 1 && value <= 4 ? value : null;
}

function plainObject(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

// The telemetry reading of the Tesla P100 that the power limit caps, or null. The card's pinned
// UUID is an installation setting of the core that the page cannot read, so the page knows the
// card by the name the driver reports.
function pinnedP100Reading(readings) {
  if (!Array.isArray(readings)) return null;
  return readings.find((r) => r && typeof r.name === 'string' && /tesla p100/i.test(r.name)) || null;
}

// The page fields one "brambledex-managed-status" report sets.
function brambleDexStatusFields(status) {
  const ready = status.ready === true;
  const batchSlots = (ready && slotCount(status.batchSlots)) || 1;
  return {
    modelLoaded: ready,
    brambledexBatchSlots: batchSlots,
    brambledexActiveSlotLimit: (ready && slotCount(status.activeSlotLimit)) || batchSlots,
    brambledexPhase: nonEmptyString(status.phase) || 'stopped',
    brambledexDetail: typeof status.detail === 'string' ? status.detail : '',
    brambledexRuntimeHealth: plainObject(status.runtimeHealth),
    brambledexContextCheckpoint: status.contextCheckpointConfigured === true,
    brambledexAdmissionReason: nonEmptyString(status.admissionReason) || null,
    brambledexLocalVision: ready && status.localVision === true,
    brambledexVisionStatus: ready ? plainObject(status.localVisionStatus) : null,
  };
}

// The status line after a report: the admission reason, else the detail.
function brambleDexReportLine(fields) {
  const health = fields.brambledexRuntimeHealth;
  const reason = fields.brambledexAdmissionReason;
  let kind = 'warn';
  if (fields.brambledexPhase === 'error' || (health && health.state === 'error')) kind = 'bad';
  else if (fields.modelLoaded && !reason && (!health || health.state === 'ready')) kind = 'ok';
  return { text: reason || fields.brambledexDetail, kind };
}

function upperText(value) {
  return String(value == null ? '' : value).toUpperCase();
}

// "GPU health: …" of a health record, or null without one.
function brambleDexHealthText(health) {
  if (!plainObject(health)) return null;
  let text = 'GPU health: ' + upperText(health.state);
  if (isNumber(health.temperature)) text += ` · ${health.temperature}°C`;
  if (isNumber(health.age_seconds)) text += ` · sample ${health.age_seconds.toFixed(1)}s old`;
  if (nonEmptyString(health.source)) text += ` · ${health.source}`;
  text += ` · failures ${isNumber(health.failures) ? health.failures : 0}`;
  for (const [name, guard] of Object.entries(plainObject(health.guards) || {})) {
    const g = plainObject(guard) || {};
    text += ` · ${upperText(name)}: ${upperText(g.state)}`;
    if (isNumber(g.age_seconds)) text += ` (${g.age_seconds.toFixed(1)}s)`;
  }
  return text;
}

// The derived states: recovering, loading (the page's progress, or the engine's) and ready.
function brambleDexStates(view) {
  const recovering = view.brambledexPhase === 'recovering';
  const loading = Boolean(view.loadProgressActive) || view.brambledexPhase === 'loading' || recovering;
  return { recovering, loading, ready: view.modelLoaded === true && !loading };
}

function brambleDexEngineText(view, s) {
  if (s.recovering) return 'Recovering · BrambleDex';
  if (s.loading) return 'Loading · BrambleDex';
  if (!s.ready) return view.brambledexPhase === 'error' ? 'Stopped · check Engine log' : 'Stopped · BrambleDex';
  const reason = view.brambledexAdmissionReason;
  if (reason) {
    if (GUARD_BLOCK_PREFIXES.some((prefix) => reason.startsWith(prefix))) return 'Safety stop · Guard blocked';
    return reason.startsWith('GPU_COOLING:') ? 'Cooling · Model retained' : 'Admission paused · Model retained';
  }
  const health = view.brambledexRuntimeHealth;
  return health && health.state === 'degraded' ? 'Degraded · BrambleDex' : 'Running · BrambleDex';
}

function brambleDexDetailLine(view, s, healthText) {
  const reason = view.brambledexAdmissionReason;
  const failed = view.brambledexPhase === 'error';
  if (!healthText && !reason && !failed && !s.recovering) return null;
  if (s.recovering || failed) return view.brambledexDetail || 'Runtime unavailable';
  const parts = [healthText, reason];
  if (s.ready) {
    parts.push(`Context checkpoint: ${view.brambledexContextCheckpoint ? 'Configured' : 'Unavailable'}` +
      ' · Batch KV restore: Not supported');
  }
  return parts.filter(Boolean).join(' · ');
}

// The model card and engine strip in the BrambleDex mode. `view`: brambledexPhase, modelLoaded,
// loadProgressActive, modelSelectionBusy, operationBusy (the controller runs an operation),
// brambledexAdmissionReason, brambledexRuntimeHealth, brambledexDetail, brambledexContextCheckpoint.
function brambleDexCardView(view) {
  const s = brambleDexStates(view);
  const healthText = brambleDexHealthText(view.brambledexRuntimeHealth);
  const unloadDisabled = !(s.ready || s.loading);
  let unloadText = 'Unload model';
  if (s.recovering) unloadText = 'Cancel recovery';
  else if (s.loading) unloadText = 'Cancel load';
  return {
    loadText: 'Load model',
    loadDisabled: s.ready || s.loading || Boolean(view.operationBusy) || Boolean(view.modelSelectionBusy),
    unloadText,
    unloadDisabled,
    stopDisabled: unloadDisabled,
    restartDisabled: s.loading || !s.ready,
    engineText: brambleDexEngineText(view, s),
    detail: brambleDexDetailLine(view, s, healthText),
    routeBadge: 'BrambleDex · Local API',
  };
}

// The card's name and size; `withP100` after a backend render or a runtime-info refresh.
function brambleDexCardIdentity(view, withP100) {
  const selected = Boolean(view.selectedModelPath);
  const name = (selected && nonEmptyString(view.selectedModelName)) || BRAMBLEDEX_DEFAULT_NAME;
  const sized = selected && isNumber(view.selectedModelSize) && view.selectedModelSize > 0;
  if (withP100) return { name, size: sized ? `${formatGiB(view.selectedModelSize)} · 64K · P100` : '64K · Tesla P100' };
  return { name, size: sized ? `${formatGiB(view.selectedModelSize)} · 64K` : 'BrambleDex · 64K' };
}

// The four readiness cells. `view` as for the card, plus brambledexVisionStatus and
// externalVisionEnabled.
function brambleDexReadinessView(view) {
  const s = brambleDexStates(view);
  const vision = plainObject(view.brambledexVisionStatus) || {};
  let visionText = 'Not loaded';
  if (view.externalVisionEnabled) visionText = 'External API selected';
  else if (vision.cpu_loaded === true || vision.gpu_loaded === true) {
    visionText = vision.phase === 'encoding' ? 'Encoding image' : 'Ready · resident';
  } else if (s.loading) visionText = 'Starting…';
  else if (s.ready) visionText = 'Not resident · on demand';
  let startup = 'Waiting for model';
  if (s.recovering) startup = 'Waiting for stable resources';
  else if (s.loading) startup = 'Verification / warm-up';
  else if (s.ready) startup = 'Startup check passed';
  else if (view.brambledexPhase === 'error') startup = 'Startup blocked';
  return {
    text: (s.ready && 'Ready') || (s.loading && 'Starting…') || 'Not loaded',
    vision: visionText,
    startup,
  };
}

// The parallel-slot group: the wanted limit, and what the engine grants.
function brambleDexSlotView(view) {
  const s = brambleDexStates(view);
  const pending = s.ready && view.brambledexSlotLimit !== view.brambledexActiveSlotLimit;
  let note = 'Applies on next model load.';
  if (pending) note = 'Saved · applies after unload and load. Running requests unchanged.';
  else if (s.ready) note = 'Applied · fixed VRAM allocation.';
  return {
    selected: view.brambledexSlotLimit,
    disabled: s.loading,
    state: (s.loading && 'Starting…') || (s.ready && `Enabled ${view.brambledexActiveSlotLimit} / 4`) || 'Not loaded',
    pending,
    note,
  };
}

// The driver's range of a P100 reading: valid when both ends are integers, lo > 0 and hi ≥ lo.
function p100PowerRange(reading) {
  const r = plainObject(reading) || {};
  const lo = r.powerMinW;
  const hi = r.powerMaxW;
  return { lo, hi, valid: Number.isInteger(lo) && Number.isInteger(hi) && lo > 0 && hi >= lo };
}

// What the watts field shows when it has no focus: the wanted limit, else lo, else 125.
function p100FieldWatts(wanted, range) {
  if (wanted !== null) return wanted;
  return Number.isInteger(range.lo) && range.lo > 0 ? range.lo : BRAMBLEDEX_FALLBACK_WATTS;
}

// The power panel. `view`: reading (the P100's, or null), wanted (watts, null for Eco),
// modelLoaded, loadProgressActive, brambledexPhase, busy (a start-up change runs).
function p100PowerView(view) {
  const s = brambleDexStates(view);
  const range = p100PowerRange(view.reading);
  const actual = (plainObject(view.reading) || {}).powerLimitW;
  const wanted = view.wanted;
  const outside = wanted !== null && range.valid && (wanted < range.lo || wanted > range.hi);
  let note = P100_POWER_OUTSIDE;
  if (!outside) {
    const target = wanted !== null ? wanted : range.lo;
    note = wanted === null ? `Eco · minimum supported${range.valid ? ` (${range.lo} W)` : ''}` : `Custom · ${wanted} W`;
    note += s.ready && isNumber(actual) && actual === target ? ' · Driver limit matches.' : ' · Applies before next model load.';
    note += ' Administrator rights may be required. No change to an active model.';
  }
  let driver = 'Driver limit unavailable';
  if (isNumber(actual)) driver = `${actual} W · current driver limit${range.valid ? ` (${range.lo}–${range.hi} W)` : ''}`;
  return {
    profile: wanted === null ? 'min' : 'custom',
    profileDisabled: s.loading,
    wattsDisabled: s.loading || wanted === null || !range.valid,
    min: range.valid ? range.lo : 1,
    max: range.valid ? range.hi : 1000,
    watts: p100FieldWatts(wanted, range),
    driver,
    note,
    outside,
    applyDisabled: Boolean(view.busy) || s.loading || s.ready || !range.valid || outside,
    removeDisabled: Boolean(view.busy) || s.loading || s.ready,
  };
}

// A typed watts value the limit takes, or null: an integer within the driver's valid range.
function acceptedP100Watts(text, reading) {
  const range = p100PowerRange(reading);
  const value = String(text).trim() === '' ? NaN : Number(text);
  return range.valid && Number.isInteger(value) && value >= range.lo && value <= range.hi ? value : null;
}

// The panel's own state: the start-up power change in flight.
const brambleDexControls = {
  powerBusy: false,
};

function brambleDexView() {
  return {
    brambledexPhase: state.brambledexPhase,
    modelLoaded: state.modelLoaded,
    loadProgressActive: Boolean(state.loadProgress && state.loadProgress.active),
    modelSelectionBusy: state.modelSelectionBusy,
    operationBusy: panelCall('vellumoBrambleDex.isBusy') === true,
    brambledexAdmissionReason: state.brambledexAdmissionReason,
    brambledexRuntimeHealth: state.brambledexRuntimeHealth,
    brambledexDetail: state.brambledexDetail,
    brambledexContextCheckpoint: state.brambledexContextCheckpoint,
    brambledexVisionStatus: state.brambledexVisionStatus,
    externalVisionEnabled: externalVisionEnabled(),
    brambledexSlotLimit: state.brambledexSlotLimit,
    brambledexActiveSlotLimit: state.brambledexActiveSlotLimit,
  };
}

function powerView() {
  return Object.assign(brambleDexView(), {
    reading: state.brambledexPowerReading,
    wanted: state.brambledexPowerLimitW,
    busy: brambleDexControls.powerBusy,
  });
}

function showBrambleDexIdentity(withP100) {
  const identity = brambleDexCardIdentity(state, withP100);
  setText('modelName', identity.name);
  setText('modelSizeBadge', identity.size);
}

// After a backend render: the card's identity with the P100.
function renderBrambleDexIdentity() {
  showBrambleDexIdentity(true);
}

function renderSlotGroup(view) {
  const slots = brambleDexSlotView(view);
  for (const radio of document.querySelectorAll('input[name="brambleSlotLimit"]')) {
    radio.checked = Number(radio.value) === slots.selected;
    radio.disabled = slots.disabled;
  }
  setText('brambleSlotState', slots.state);
  const current = byId('brambleSlotState');
  if (current) current.classList.toggle('is-pending', slots.pending);
  setText('brambleSlotNote', slots.note);
}

function renderPowerControl() {
  const view = p100PowerView(powerView());
  const panel = byId('bramblePowerControl');
  if (panel) panel.dataset.powerLimitW = state.brambledexPowerLimitW === null ? '' : String(state.brambledexPowerLimitW);
  setSelect('bramblePowerProfile', view.profile, view.profileDisabled);
  const watts = byId('bramblePowerWatts');
  if (watts) {
    watts.min = String(view.min);
    watts.max = String(view.max);
    watts.disabled = view.wattsDisabled;
    if (!focusedField('bramblePowerWatts')) setValue('bramblePowerWatts', String(view.watts));
  }
  setText('bramblePowerDriver', view.driver);
  setText('bramblePowerNote', view.note);
  setButton('bramblePowerApplyButton', { disabled: view.applyDisabled });
  setButton('bramblePowerRemoveButton', { disabled: view.removeDisabled });
}

// The BrambleDex branch of the card's actions (from updateLoadAction), the readiness summary,
// the slot group and the power panel.
function renderBrambleDexCard() {
  const view = brambleDexView();
  const card = brambleDexCardView(view);
  setText('modelRouteBadge', card.routeBadge);
  setButton('loadModelButton', { text: card.loadText, disabled: card.loadDisabled, hidden: false });
  setButton('unloadModelButton', { text: card.unloadText, disabled: card.unloadDisabled, hidden: false });
  setText('engineStateText', card.engineText);
  setButton('restartEngineButton', { disabled: card.restartDisabled });
  setButton('stopEngineButton', { disabled: card.stopDisabled });
  const health = byId('modelHealthLine');
  if (health) health.hidden = card.detail === null;
  setText('modelHealthLine', card.detail || '');
  const readiness = brambleDexReadinessView(view);
  setText('brambleReadyText', readiness.text);
  setText('brambleReadyVision', readiness.vision);
  setText('brambleReadyStartup', readiness.startup);
  renderSlotGroup(view);
  renderPowerControl();
}

function showBrambleDexControls() {
  const controls = byId('brambledexControls');
  if (controls) controls.hidden = state.backendMode !== 'brambledex';
}

// The page switches to the BrambleDex route: `base` and `model` of the route, `loaded` as told.
function enterBrambleDexMode(base, model, loaded) {
  state.backendMode = 'brambledex';
  state.backendBaseUrl = base;
  state.modelId = model;
  state.apiKey = '';
  state.runtimePlan = null;
  state.context = BRAMBLEDEX_CONTEXT;
  state.modelLoaded = loaded;
  state.nativeBackendKnown = true;
}

// After every runtime info and before every load, when the core's route is BrambleDex.
function adoptBrambleDexRoute(info) {
  const backend = info && info.backend;
  if (!backend || backend.mode !== 'brambledex') return;
  takeSelectedModel(info.selectedModel);
  state.nativeBackendKnown = true;
  if (state.backendMode !== 'brambledex') {
    const route = MANAGED_BACKEND_ROUTES.brambledex;
    enterBrambleDexMode(nonEmptyString(backend.baseUrl) || route.baseUrl, nonEmptyString(backend.model) || route.model,
      info.modelReady === true);
    clearLoadProgress(false);
    renderBackendMode();
    renderPlanCells();
    persistSettings();
  }
  showBrambleDexIdentity(false);
}

// "brambledex-runtime-selected": the user switched the engine in the runtime selector.
function onBrambleDexRuntimeSelected(event) {
  const enabled = Boolean(event.detail && event.detail.enabled === true);
  const route = MANAGED_BACKEND_ROUTES.brambledex;
  if (enabled) {
    enterBrambleDexMode(route.baseUrl, route.model, false);
    showBrambleDexIdentity(false);
  } else {
    state.backendMode = 'tandrel2';
    state.backendBaseUrl = state.internalLlamaBase;
    state.modelId = nonEmptyString(state.selectedModelName) || DEFAULT_MODEL_ID;
    state.apiKey = '';
    state.modelLoaded = false;
    state.runtimePlan = null;
    state.nativeBackendKnown = true;
  }
  state.brambledexLocalVision = false;
  state.brambledexVisionStatus = null;
  persistSettings();
  renderBackendMode();
  renderPlanCells();
  pageTimers.runNow('runtimeInfo');
}

// "brambledex-managed-status": one status poll of the controller. Ignored while a model is being
// chosen (a poll that started before the choice must not overwrite it) or when not selected.
function onBrambleDexManagedStatus(event) {
  const status = plainObject(event.detail);
  if (state.modelSelectionBusy || !status || status.selected !== true) return;
  if (state.backendMode !== 'brambledex') {
    const route = MANAGED_BACKEND_ROUTES.brambledex;
    enterBrambleDexMode(route.baseUrl, route.model, status.ready === true);
    renderBackendMode();
  }
  const fields = brambleDexStatusFields(status);
  const visionChanged = fields.brambledexLocalVision !== state.brambledexLocalVision ||
    JSON.stringify(fields.brambledexVisionStatus) !== JSON.stringify(state.brambledexVisionStatus);
  Object.assign(state, fields);
  if (visionChanged && !visionPanel.dirty) showVisionState();
  renderPlanCells();
  if (BRAMBLEDEX_FINAL_PHASES.includes(fields.brambledexPhase) && state.loadProgress) clearLoadProgress(false);
  updateLoadAction();
  const line = brambleDexReportLine(fields);
  setStatus(line.text, line.kind);
  panelCall('vellumoMonitor.render');
}

// The GPU telemetry's readings: the P100's drives the power panel (null: none or unreadable).
function takeP100Telemetry(readings) {
  state.brambledexPowerReading = pinnedP100Reading(readings);
  if (state.backendMode === 'brambledex') renderPowerControl();
}

function brambleDexChangeAllowed() {
  const s = brambleDexStates(brambleDexView());
  return !s.loading && !s.recovering;
}

// A slot radio button: stored for the next load; the running engine is not changed.
function chooseBrambleDexSlots(radio) {
  const value = slotCount(Number(radio.value));
  if (value !== null && brambleDexChangeAllowed()) {
    state.brambledexSlotLimit = value;
    persistSettings();
  }
  renderSlotGroup(brambleDexView());
}

function chooseP100PowerProfile(select) {
  if (brambleDexChangeAllowed()) {
    if (select.value === 'min') state.brambledexPowerLimitW = null;
    else if (select.value === 'custom' && p100PowerRange(state.brambledexPowerReading).valid) {
      state.brambledexPowerLimitW = state.brambledexPowerReading.powerMinW;
    }
    persistSettings();
  }
  renderPowerControl();
}

// A typed limit is taken only when allowed and within range; the field then shows the limit, so a
// refused value disappears.
function typeP100Watts(input) {
  const watts = acceptedP100Watts(input.value, state.brambledexPowerReading);
  if (watts !== null && brambleDexChangeAllowed() && state.brambledexPowerLimitW !== null) {
    state.brambledexPowerLimitW = watts;
    persistSettings();
  }
  setValue('bramblePowerWatts', String(p100FieldWatts(state.brambledexPowerLimitW, p100PowerRange(state.brambledexPowerReading))));
  renderPowerControl();
}

// "Apply & restore at startup" (`remove` false) and "Disable startup restore" (`remove` true).
async function configureP100BootPower(remove) {
  const view = powerView();
  if (brambleDexControls.powerBusy || state.modelLoaded || brambleDexStates(view).loading) return;
  const range = p100PowerRange(view.reading);
  const watts = remove ? BRAMBLEDEX_FALLBACK_WATTS : p100FieldWatts(view.wanted, range);
  if (!remove && (!range.valid || watts < range.lo || watts > range.hi)) return;
  brambleDexControls.powerBusy = true;
  renderPowerControl();
  setText('bramblePowerStartupStatus', P100_POWER_APPROVAL);
  let done = false;
  try {
    setText('bramblePowerStartupStatus', String(await invoke('configure_p100_boot_power', { watts, remove })));
    done = true;
  } catch (error) {
    setText('bramblePowerStartupStatus', errorText(error));
  } finally {
    brambleDexControls.powerBusy = false;
    renderPowerControl();
  }
  if (done) {
    resetGpuThermalSpacing();
    refreshGpuThermals();
  }
}

// Typing and choosing in the BrambleDex controls; answers whether the event was theirs.
function onBrambleDexInput(event) {
  const target = event.target;
  if (event.type !== 'change') return target.id === 'bramblePowerWatts';
  if (target.name === 'brambleSlotLimit') chooseBrambleDexSlots(target);
  else if (target.id === 'bramblePowerProfile') chooseP100PowerProfile(target);
  else if (target.id === 'bramblePowerWatts') typeP100Watts(target);
  else return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// GPU telemetry: one card per NVIDIA GPU in the Model library, refreshed every 5 s while it is
// shown (at most one read per 4.5 s, the spacing reset when the page becomes visible again). Each
// read also re-reads the vision configuration and hands the readings to the P100 power control.

const GPU_REFRESH_MS = 5000;
const GPU_REFRESH_SPACING_MS = 4500;
const GPU_OOM_RISK_MIB = 512;
const GPU_LOW_HEADROOM_MIB = 1024;
const GPU_LEVEL_TEXTS = {
  unavailable: 'Sensor unavailable',
  throttled: 'THERMAL THROTTLING',
  hot: 'Hot',
  warm: 'Warm',
  normal: 'Normal',
};

function roundedDigits(value) {
  return groupDigits(Math.round(value));
}

function clockText(ms) {
  const at = new Date(ms);
  return `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}`;
}

// The card's level: its text and the class that colours the card.
function gpuLevel(reading) {
  if (!isNumber(reading.tempC)) return { level: 'unavailable', text: GPU_LEVEL_TEXTS.unavailable };
  let level = 'normal';
  if (reading.thermalThrottled === true) level = 'throttled';
  else if (reading.tempC >= 80) level = 'hot';
  else if (reading.tempC >= 70) level = 'warm';
  return { level: level === 'throttled' ? 'hot' : level, text: GPU_LEVEL_TEXTS[level] };
}

// The driver's free figure, else total − used as an estimate, with its alert.
function gpuFreeView(reading) {
  const used = reading.memoryUsedMib;
  const total = reading.memoryTotalMib;
  let free = null;
  let estimated = false;
  if (isNumber(reading.memoryFreeMib)) free = reading.memoryFreeMib;
  else if (isNumber(used) && isNumber(total)) {
    free = Math.max(0, total - used);
    estimated = true;
  }
  if (free === null) return { text: 'Unavailable', title: '', alert: null };
  let alert = null;
  if (free < GPU_OOM_RISK_MIB) alert = 'critical';
  else if (free < GPU_LOW_HEADROOM_MIB) alert = 'warning';
  const suffix = { critical: ' · OOM risk', warning: ' · Low headroom' }[alert] || '';
  return {
    text: `${roundedDigits(free)} MiB${estimated ? ' est.' : ''}${suffix}`,
    title: estimated ? 'Estimated from total minus used; excludes unknown reservations' : 'Driver-reported free GPU memory',
    alert,
  };
}

function mhzText(value) {
  return isNumber(value) ? `${roundedDigits(value)} MHz` : 'Unavailable';
}

function powerLimitText(reading) {
  if (!isNumber(reading.powerLimitW)) return 'Unavailable';
  const range = isNumber(reading.powerMinW) && isNumber(reading.powerMaxW)
    ? ` (range ${Math.round(reading.powerMinW)}-${Math.round(reading.powerMaxW)} W)`
    : '';
  return `${Math.round(reading.powerLimitW)} W${range}`;
}

function gpuRoleBadge(name, uuid, view) {
  if (view.backendMode === 'brambledex') {
    if (/tesla p100/i.test(name)) return 'TEXT';
    if (/gtx 1650/i.test(name)) return 'DECISION';
    return null;
  }
  return nonEmptyString(uuid) && uuid === view.selectedCudaUuid ? 'INFERENCE GPU' : null;
}

// The texts of one card. `view`: backendMode and the hardware info's selectedCudaUuid.
function gpuCardView(reading, view) {
  const r = reading && typeof reading === 'object' ? reading : {};
  const name = nonEmptyString(r.name) || 'NVIDIA GPU';
  const used = r.memoryUsedMib;
  const total = r.memoryTotalMib;
  const memoryKnown = isNumber(used) && isNumber(total);
  const level = gpuLevel(r);
  return {
    key: nonEmptyString(r.uuid) || name,
    title: name,
    badge: gpuRoleBadge(name, r.uuid, view),
    temperature: isNumber(r.tempC) ? `${Math.round(r.tempC)}°C` : '—',
    level: level.level,
    levelText: level.text,
    memoryPercent: memoryKnown && total > 0 ? Math.max(0, Math.min(100, (used / total) * 100)) : null,
    load: isNumber(r.utilizationPct) ? `${Math.round(r.utilizationPct)}%` : '—',
    vram: memoryKnown ? `${(used / 1024).toFixed(1)} / ${(total / 1024).toFixed(1)} GB` : 'Unavailable',
    free: gpuFreeView(r),
    coreClock: mhzText(r.coreClockMhz),
    memoryClock: mhzText(r.memoryClockMhz),
    powerLimit: powerLimitText(r),
  };
}

// The panel's state: the read in flight and when the last one started.
const gpuTelemetry = {
  inFlight: false,
  lastStartedAt: null,
};

function metricTile(label, value, title) {
  const tile = document.createElement('div');
  tile.className = 'gpu-metric';
  const dt = textElement('dt', '', label);
  const dd = textElement('dd', '', value);
  if (title) dd.title = title;
  tile.append(dt, dd);
  return tile;
}

function gpuCardElement(card, open) {
  const el = document.createElement('article');
  el.className = `gpu-card level-${card.level}`;
  el.dataset.gpuKey = card.key;
  const head = document.createElement('div');
  head.className = 'gpu-card-head';
  head.append(titledElement('strong', 'gpu-name', card.title, card.title));
  if (card.badge) head.append(textElement('span', 'badge', card.badge));
  const temp = document.createElement('div');
  temp.className = 'gpu-temp';
  temp.append(textElement('span', 'gpu-temp-value', card.temperature), textElement('span', 'gpu-level', card.levelText));
  el.append(head, temp);
  if (card.memoryPercent !== null) {
    const track = document.createElement('div');
    track.className = 'progress-track gpu-memory-track';
    const bar = document.createElement('div');
    bar.className = 'progress-bar';
    bar.style.width = `${card.memoryPercent}%`;
    track.append(bar);
    el.append(track);
  }
  const metrics = document.createElement('dl');
  metrics.className = 'gpu-metrics';
  const free = metricTile('Free', card.free.text, card.free.title);
  if (card.free.alert) free.classList.add(`is-${card.free.alert}`);
  metrics.append(metricTile('GPU load', card.load), metricTile('VRAM', card.vram), free);
  const details = document.createElement('details');
  details.className = 'gpu-details';
  details.open = open;
  const hardware = document.createElement('dl');
  hardware.className = 'gpu-metrics';
  hardware.append(metricTile('Core speed', card.coreClock), metricTile('Memory clock', card.memoryClock),
    metricTile('Power limit', card.powerLimit));
  details.append(textElement('summary', '', 'Hardware details'), hardware);
  el.append(metrics, details);
  return el;
}

function showGpuMessage(cardsText, statusText) {
  const area = byId('gpuThermalCards');
  if (area) area.replaceChildren(textElement('p', 'panel-note', cardsText));
  setText('gpuThermalStatus', statusText);
}

// The readings as cards; a card whose "Hardware details" the user closed stays closed.
function renderGpuThermals(readings) {
  panelCall('takeP100Telemetry', Array.isArray(readings) ? readings : null);
  const area = byId('gpuThermalCards');
  if (!area) return;
  if (!Array.isArray(readings) || readings.length === 0) {
    showGpuMessage('No NVIDIA GPUs reported by the driver.', 'No GPU sensors found');
    return;
  }
  const closed = new Set(Array.from(area.querySelectorAll('.gpu-card'))
    .filter((card) => {
      const details = card.querySelector('details');
      return details && !details.open;
    })
    .map((card) => card.dataset.gpuKey));
  const view = { backendMode: state.backendMode, selectedCudaUuid: state.hardware && state.hardware.selectedCudaUuid };
  area.replaceChildren(...readings.map((reading) => {
    const card = gpuCardView(reading, view);
    return gpuCardElement(card, !closed.has(card.key));
  }));
  setText('gpuThermalStatus', `Updated ${clockText(Date.now())} · every 5s`);
}

function gpuTelemetryShown() {
  return pageVisible() && workspaceFrame.activeWorkspace === 'modelsSection';
}

async function refreshGpuThermals() {
  const g = gpuTelemetry;
  if (!gpuTelemetryShown() || g.inFlight) return;
  const now = Date.now();
  if (g.lastStartedAt !== null && now - g.lastStartedAt < GPU_REFRESH_SPACING_MS) return;
  g.inFlight = true;
  g.lastStartedAt = now;
  try {
    renderGpuThermals(await invoke('get_gpu_thermals'));
  } catch (_) {
    showGpuMessage('GPU temperature is unavailable. Check the NVIDIA driver and nvidia-smi.', 'Sensor unavailable');
    panelCall('takeP100Telemetry', null);
  } finally {
    g.inFlight = false;
    loadVisionConfig();
  }
}

// Back from hidden: the next read need not wait for the spacing.
function resetGpuThermalSpacing() {
  gpuTelemetry.lastStartedAt = null;
}

// ---------------------------------------------------------------------------------------------
// Virtual GPU and smart prefix prefill: the two llama.cpp panels of Runtime & performance. The
// virtual-GPU manager edits the core's GPU strategy, thermal protection and idle unload (one save
// at a time; the thresholds go back as last received); a strategy change applies at the next
// model load. The prefix panel switches the idle prefix prefill.

const VGPU_REFRESH_MS = 5000;
const IDLE_UNLOAD_MAX_MINUTES = 240;
const DEFAULT_THRESHOLDS = { warningC: 75, criticalC: 80, recoveryC: 70 };
const VGPU_PROFILES = {
  hybrid: 'Hybrid P100 + GTX',
  single: 'P100 GPU',
  'gtx-ram': 'GTX 1650 + RAM',
  'cpu-ram': 'CPU + RAM',
};
const VGPU_CONTROLS = ['vgpuModeSelect', 'vgpuThermalInput', 'vgpuCoolingInput', 'vgpuCpuFallbackInput', 'vgpuIdleInput'];
const PREFIX_STAGES = {
  learning: 'Learning repeated prefix',
  learned: 'Learned from Hermes traffic',
  waiting: 'Awaiting known prefix',
  deferred: 'Deferred for safety',
  warming: 'Preparing prefix cache',
  warmed: 'Prefill completed',
  skipped: 'Warmup skipped',
  disabled: 'Disabled',
};

// The thresholds last received, else the core's defaults; the panel does not edit them.
function vgpuThresholds(current) {
  const c = current || {};
  const out = {};
  for (const [key, fallback] of Object.entries(DEFAULT_THRESHOLDS)) out[key] = isNumber(c[key]) ? c[key] : fallback;
  return out;
}

// The idle-unload field as a whole number of minutes, 0 to 240; not a number gives 0.
function normalizedIdleMinutes(value) {
  const number = typeof value === 'number' ? value : Number(String(value).trim() === '' ? NaN : value);
  if (!Number.isFinite(number)) return 0;
  return Math.max(0, Math.min(IDLE_UNLOAD_MAX_MINUTES, Math.round(number)));
}

// The config `set_vgpu_config` takes from the controls and the current config.
function vgpuConfigToSend(controls, current) {
  const t = vgpuThresholds(current);
  return {
    mode: controls.mode,
    thermalProtection: controls.thermalProtection === true,
    p100CoolingVerified: controls.p100CoolingVerified === true,
    warningC: t.warningC,
    criticalC: t.criticalC,
    recoveryC: t.recoveryC,
    idleUnloadMinutes: normalizedIdleMinutes(controls.idleUnloadMinutes),
    cpuFallbackOnCritical: controls.cpuFallbackOnCritical === true,
  };
}

function thermalMonitorText(status) {
  const profile = status.active && status.active.profile;
  if (profile === 'cpu-ram') return 'CPU/RAM mode: GPU not used';
  const t = status.thermal || {};
  if (t.sensorAvailable !== true) return 'Selected GPU thermal monitor: sensor unavailable';
  let text = `${t.temperatureC}°C`;
  if (t.throttled === true) text += ' · THROTTLING';
  if (nonEmptyString(t.tier)) text += ` · ${t.tier.toUpperCase()}`;
  if (isNumber(t.secondsToWall)) text += ` · ~${t.secondsToWall}s to throttle`;
  return `Selected GPU thermal monitor: ${text}`;
}

function thermalGuardText(config, thermal) {
  if (config.thermalProtection !== true) return 'Thermal protection off (monitoring only)';
  const tier = thermal && thermal.tier;
  if (tier === 'critical') return 'Thermal protection: critical - CPU fallback, new requests deferred';
  if (tier === 'soft') return 'Thermal protection: soft - new requests paced, GPU stays in service';
  if (tier === 'throttle') {
    return 'Thermal protection: throttle - ' + (thermal.coolSplitActive === true ? 'cool GPU split loaded' : 'cool GPU split pending idle');
  }
  return 'Thermal protection enabled';
}

function tpsText(value) {
  return isNumber(value) ? value.toFixed(1) : '—';
}

// The panel's texts and control values of one `VirtualGpuStatus`.
function vgpuStatusView(status) {
  const s = status && typeof status === 'object' ? status : {};
  const config = s.config && typeof s.config === 'object' ? s.config : {};
  const profile = s.active && s.active.profile;
  const advice = s.pendingReload === true
    ? 'GPU changes are saved. Use Load model / Apply & reload when Hermes is idle; active streams are not moved between GPUs.'
    : 'GPU changes are applied on the next model load. Existing requests and the API endpoint are unchanged.';
  const cooling = config.p100CoolingVerified === true
    ? 'P100 blower verified by operator'
    : 'P100 locked until dedicated blower is verified';
  const benchmarks = Array.isArray(s.benchmarks) ? s.benchmarks : [];
  return {
    controls: {
      mode: config.mode,
      thermalProtection: config.thermalProtection === true,
      p100CoolingVerified: config.p100CoolingVerified === true,
      cpuFallbackOnCritical: config.cpuFallbackOnCritical === true,
      idleUnloadMinutes: isNumber(config.idleUnloadMinutes) ? config.idleUnloadMinutes : 0,
    },
    profile: (VGPU_PROFILES[profile] || 'No managed engine') + (s.pendingReload === true ? ' · reload needed' : ''),
    advice: `${advice} · ${thermalMonitorText(s)}. ${thermalGuardText(config, s.thermal)}. ${cooling}. Auto candidate: ` +
      `${nonEmptyString(s.autoChoice) || '—'}. Same GGUF and context on every profile; CPU/RAM speed can be much lower.`,
    benchmarks: benchmarks.map((b) => [
      `${b.profile} · ${isNumber(b.samples) ? b.samples : 0} measured request(s)`,
      `Prefill ${tpsText(b.promptTps)} · Output ${tpsText(b.generationTps)} tok/s`,
    ]),
  };
}

// The prefix panel's texts of one status.
function smartPrefixView(status) {
  const s = status && typeof status === 'object' ? status : {};
  const stage = typeof s.stage === 'string' ? s.stage : '';
  let stats = `${isNumber(s.repeatedMatches) ? s.repeatedMatches : 0} matching request(s)`;
  if (isNumber(s.candidateBytes)) stats += ` · ${(s.candidateBytes / 1024).toFixed(1)} KB candidate`;
  if (isNumber(s.lastDurationMs)) stats += ` · ${(s.lastDurationMs / 1000).toFixed(1)}s last attempt`;
  return {
    enabled: s.enabled === true,
    stage: PREFIX_STAGES[stage] || stage || 'Unknown',
    stats,
    detail: nonEmptyString(s.detail) || 'No prefix available yet.',
  };
}

// The panels' state: the virtual-GPU config last received and its save, the prefix switch's send.
const runtimeCompatibility = {
  vgpuConfig: null,
  vgpuSaving: false,
  prefixSending: false,
};

function setChecked(id, checked) {
  const el = byId(id);
  if (el && el.checked !== checked) el.checked = checked;
}

function renderVgpuStatus(status) {
  if (runtimeCompatibility.vgpuSaving) return;
  const view = vgpuStatusView(status);
  const c = view.controls;
  if (status && status.config && typeof status.config === 'object') runtimeCompatibility.vgpuConfig = status.config;
  if (c.mode !== undefined) setValue('vgpuModeSelect', c.mode);
  setChecked('vgpuThermalInput', c.thermalProtection);
  setChecked('vgpuCoolingInput', c.p100CoolingVerified);
  setChecked('vgpuCpuFallbackInput', c.cpuFallbackOnCritical);
  setValue('vgpuIdleInput', String(c.idleUnloadMinutes));
  setText('vgpuActiveProfile', view.profile);
  setText('vgpuAdvice', view.advice);
  const list = byId('vgpuBenchmarks');
  if (!list) return;
  if (view.benchmarks.length === 0) {
    list.replaceChildren(textElement('li', 'vgpu-benchmark-empty', 'Benchmark history: no completed measured requests ' +
      'for this model and context yet. Auto defaults to Single until both profiles have at least 3 samples.'));
    return;
  }
  list.replaceChildren(...view.benchmarks.map(([head, speeds]) => {
    const item = document.createElement('li');
    item.append(textElement('strong', '', head), textElement('span', '', speeds));
    return item;
  }));
}

function runtimeCompatibilityShown() {
  return workspaceFrame.activeWorkspace === 'runtimeSection' && state.nativeBackendKnown && state.backendMode !== 'brambledex';
}

async function refreshVgpuStatus() {
  if (runtimeCompatibility.vgpuSaving) return;
  try {
    renderVgpuStatus(await invoke('get_vgpu_status'));
  } catch (error) {
    if (!runtimeCompatibility.vgpuSaving) setText('vgpuAdvice', 'Virtual GPU Manager unavailable: ' + errorText(error));
  }
}

function readVgpuControls() {
  const checked = (id) => Boolean(byId(id) && byId(id).checked);
  return {
    mode: fieldValue('vgpuModeSelect'),
    thermalProtection: checked('vgpuThermalInput'),
    p100CoolingVerified: checked('vgpuCoolingInput'),
    cpuFallbackOnCritical: checked('vgpuCpuFallbackInput'),
    idleUnloadMinutes: fieldValue('vgpuIdleInput'),
  };
}

// Any change of the five controls saves them all; changes during a save are ignored.
async function saveVgpuSettings() {
  const panel = runtimeCompatibility;
  if (panel.vgpuSaving) return;
  setValue('vgpuIdleInput', String(normalizedIdleMinutes(fieldValue('vgpuIdleInput'))));
  panel.vgpuSaving = true;
  for (const id of VGPU_CONTROLS) setButton(id, { disabled: true });
  const previousMode = (panel.vgpuConfig && panel.vgpuConfig.mode) || 'single';
  const config = vgpuConfigToSend(readVgpuControls(), panel.vgpuConfig);
  let status = null;
  try {
    status = await invoke('set_vgpu_config', { config });
  } catch (error) {
    setText('vgpuAdvice', 'Could not save Virtual GPU settings: ' + errorText(error));
  }
  panel.vgpuSaving = false;
  for (const id of VGPU_CONTROLS) setButton(id, { disabled: false });
  if (!status) return;
  panel.vgpuConfig = status.config && typeof status.config === 'object' ? status.config : config;
  if (panel.vgpuConfig.mode !== previousMode) markRuntimeSettingsDirty('GPU strategy saved — reload model when Hermes is idle');
  renderVgpuStatus(status);
}

function renderSmartPrefixStatus(status) {
  const view = smartPrefixView(status);
  if (!runtimeCompatibility.prefixSending) setSwitch('prefixSwitch', view.enabled, false);
  setText('prefixStage', view.stage);
  setText('prefixStats', view.stats);
  setText('prefixDetail', view.detail);
}

async function refreshSmartPrefixStatus() {
  if (runtimeCompatibility.prefixSending) return;
  try {
    const status = await invoke('get_smart_prefix_status');
    if (!runtimeCompatibility.prefixSending) renderSmartPrefixStatus(status);
  } catch (error) {
    if (!runtimeCompatibility.prefixSending) setText('prefixDetail', 'Smart Prefix Prefill status unavailable: ' + errorText(error));
  }
}

async function toggleSmartPrefix() {
  const panel = runtimeCompatibility;
  const button = byId('prefixSwitch');
  if (panel.prefixSending || !button) return;
  const previous = button.getAttribute('aria-checked') === 'true';
  panel.prefixSending = true;
  setSwitch('prefixSwitch', !previous, true);
  try {
    const status = await invoke('set_smart_prefix_enabled', { enabled: !previous });
    panel.prefixSending = false;
    renderSmartPrefixStatus(status);
  } catch (error) {
    panel.prefixSending = false;
    setSwitch('prefixSwitch', previous, false);
    setText('prefixDetail', 'Could not update prefill settings: ' + errorText(error));
  }
  refreshSmartPrefixStatus();
}

// ---------------------------------------------------------------------------------------------
// Activity & diagnostics: the page's copy of the inference log (fed by "inference-log" events and
// loads of the log route), its requests and raw views, the request strip, the summary, the
// toolbar and the engine output view. Entries are stored whatever is shown; renders are coalesced
// and run only while the workspace is visible, not paused and not showing the engine output.

const activityCore = typeof VellumoActivity !== 'undefined' ? VellumoActivity : require('./activity-log-core.js');

const LOG_PAGE_SIZE = 100;
const LOG_STORE_CAP = 500;
const LOG_VISIBLE_MAX = 500;
const LOG_RENDER_DELAY_MS = 250;
const LOG_SEARCH_DELAY_MS = 250;
const LOG_POLL_MS = 2000;
const ENGINE_LOG_POLL_MS = 1500;
const ENGINE_LOG_VIEW_LINES = 300;
const COPIED_LABEL_MS = 900;
const LOG_LEVELS = ['info', 'success', 'running', 'warning', 'error'];
const LOG_GROUP_DETAIL_ITEMS = 4;
const STRIP_REQUESTS = 4;
const NO_REQUEST_YET =
  'No inference request yet. Requests will appear here as Received → Prefill → Generating → Completed.';

function metricsOf(entry) {
  return entry && entry.metrics && typeof entry.metrics === 'object' ? entry.metrics : {};
}

function rateText(rate, estimated) {
  return `${estimated === true ? '~' : ''}${rate.toFixed(1)} tok/s`;
}

// The detail items of one entry, in their fixed order, each only when its value is present.
function logDetailItems(entry) {
  const e = entry || {};
  const m = metricsOf(e);
  const items = [];
  if (nonEmptyString(e.model)) items.push(`model=${e.model}`);
  if (isNumber(e.statusCode)) items.push(`HTTP ${e.statusCode}`);
  if (isNumber(e.elapsedMs)) items.push(`${e.elapsedMs} ms`);
  if (isNumber(e.chunks)) items.push(`${e.chunks} chunks`);
  if (isNumber(e.ttftMs)) items.push(`TTFT ${e.ttftMs} ms`);
  if (isNumber(e.bytes)) items.push(e.bytes < 1024 ? `${e.bytes} B` : `${(e.bytes / 1024).toFixed(1)} KB`);
  if (isNumber(m.promptTokens)) items.push(`prompt ${m.promptTokens} tok`);
  if (isNumber(m.completionTokens)) items.push(`output ${m.completionTokens} tok`);
  if (isNumber(m.totalTokens)) items.push(`total ${m.totalTokens} tok`);
  if (isNumber(m.promptTokensPerSecond)) items.push(`prompt ${rateText(m.promptTokensPerSecond, m.promptRateEstimated)}`);
  if (isNumber(m.contextUsedPercent)) items.push(`ctx ${m.contextUsedPercent.toFixed(1)}%`);
  if (isNumber(m.completionTokensPerSecond)) {
    items.push(rateText(m.completionTokensPerSecond, m.completionRateEstimated));
  }
  return items;
}

// The level filter (unless "all") and the trimmed, lower-cased query over the entry's texts.
function logEntryMatches(entry, filter, query) {
  if (filter !== 'all' && entry.level !== filter) return false;
  if (!query) return true;
  const text = [entry.requestId, entry.stage, entry.message, entry.model, entry.level]
    .filter((value) => typeof value === 'string' && value !== '')
    .join(' ')
    .toLowerCase();
  return text.includes(query);
}

// HH:MM:SS.mmm in local time; a missing timestamp reads the current time.
function logClockText(ms, now = Date.now()) {
  const at = new Date(isNumber(ms) ? ms : now);
  return `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}.` +
    String(at.getMilliseconds()).padStart(3, '0');
}

// The texts of one row.
function logRowView(entry, now = Date.now()) {
  const level = nonEmptyString(entry.level);
  return {
    time: logClockText(entry.timestampMs, now),
    level: level ? level.toUpperCase() : 'INFO',
    levelClass: LOG_LEVELS.includes(level) ? level : 'info',
    requestId: nonEmptyString(entry.requestId) || '—',
    stage: nonEmptyString(entry.stage) || '—',
    message: entry.message == null ? '' : String(entry.message),
    details: logDetailItems(entry),
  };
}

// One line of "Copy".
function logCopyLine(entry, now = Date.now()) {
  const row = logRowView(entry, now);
  const head = `[${row.time}] ${row.level} ${row.requestId} ${row.stage} — ${row.message}`;
  return row.details.length ? `${head} | ${row.details.join(' | ')}` : head;
}

// The request's outcome: its last entry that succeeded, failed, was cancelled or lost its client.
function terminalEntry(entries) {
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (e.level === 'success' || e.level === 'error' || e.stage === 'cancelled' || e.stage === 'client_closed') return e;
  }
  return null;
}

const STRIP_ACTIVE_STAGES = [
  [['model_load', 'model_preflight', 'engine_start', 'model_loading'], 'Loading GGUF'],
  [['response', 'generation', 'stream'], 'Responding'],
  [['backend'], 'Backend responding'],
  [['prefill'], 'Prefill'],
  [['execute'], 'Executing prompt'],
];

// The strip card's label and style of one request group.
function requestStripState(entries) {
  const terminal = terminalEntry(entries);
  if (terminal && terminal.level === 'success') return { label: 'Completed', style: 'success' };
  if (terminal && terminal.level === 'error') return { label: 'Error', style: 'error' };
  if (terminal && terminal.level === 'warning') {
    return terminal.stage === 'client_closed'
      ? { label: 'Delivery unconfirmed', style: 'warning' }
      : { label: 'Cancelled', style: 'error' };
  }
  const stages = new Set(entries.map((e) => e.stage));
  for (const [names, label] of STRIP_ACTIVE_STAGES) {
    if (names.some((name) => stages.has(name))) return { label, style: 'active' };
  }
  if (stages.has('queued') && !stages.has('dequeued')) return { label: 'Queued', style: 'active' };
  return { label: 'Received', style: 'active' };
}

// The first "/v1/…" path in the message of the group's first "request" or "api" entry.
function requestEndpoint(entries) {
  const first = entries.find((e) => e.stage === 'request' || e.stage === 'api');
  const match = first && typeof first.message === 'string' ? /\/v1\/[^\s|•]*/.exec(first.message) : null;
  return match ? match[0] : '';
}

function measuredEntry(group) {
  for (let i = group.entries.length - 1; i >= 0; i--) {
    const m = metricsOf(group.entries[i]);
    if (isNumber(m.promptTokens) || isNumber(m.completionTokens) || isNumber(m.completionTokensPerSecond)) {
      return group.entries[i];
    }
  }
  return group.latest;
}

// One card of the request strip; `modelId` is the page's model id.
function requestStripCard(group, modelId) {
  const latest = group.latest;
  const model = nonEmptyString(latest.model) || nonEmptyString(modelId) || DEFAULT_MODEL_ID;
  const endpoint = requestEndpoint(group.entries);
  const m = metricsOf(measuredEntry(group));
  const items = [];
  if (isNumber(latest.elapsedMs)) items.push(`${(latest.elapsedMs / 1000).toFixed(2)}s`);
  if (isNumber(m.promptTokens)) items.push(`${m.promptTokens} in`);
  if (isNumber(m.completionTokens)) items.push(`${m.completionTokens} out`);
  if (isNumber(m.completionTokensPerSecond)) items.push(rateText(m.completionTokensPerSecond, m.completionRateEstimated));
  if (isNumber(latest.ttftMs)) items.push(`TTFT ${latest.ttftMs}ms`);
  return Object.assign({ requestId: group.id }, requestStripState(group.entries), {
    line: endpoint ? `${model} · ${endpoint}` : model,
    items: items.length ? items : ['waiting for metrics…'],
  });
}

function requestStripCards(entries, modelId) {
  return activityCore.groupRequests(entries, STRIP_REQUESTS).map((group) => requestStripCard(group, modelId));
}

// The header's texts: live requests, event count, the live badge and the context use.
function logSummaryView(entries, { paused, context, now = Date.now() }) {
  const active = activityCore.activeRequestCount(entries, now);
  let contextText = `Context ${kiloTokens(context)}K`;
  for (let i = entries.length - 1; i >= 0; i--) {
    const m = metricsOf(entries[i]);
    const contextWindow = entries[i].contextWindow;
    if (isNumber(m.contextUsedPercent)) {
      contextText = `Context ${m.contextUsedPercent.toFixed(1)}%`;
      break;
    }
    if (isNumber(m.promptTokens) && isNumber(contextWindow) && contextWindow > 0) {
      contextText = `Context ${((m.promptTokens / contextWindow) * 100).toFixed(1)}%`;
      break;
    }
  }
  return {
    active: `${active} active`,
    running: active > 0,
    events: `${entries.length} ${entries.length === 1 ? 'event' : 'events'}`,
    badge: paused ? 'PAUSED' : 'LIVE',
    context: contextText,
  };
}

// The workspace's state: the log copy (ascending by id, at most 500) and the view's switches.
const activityLog = {
  logEntries: [],
  logEntryIds: new Set(),
  logPaused: false,
  logAutoScroll: true,
  logFilter: 'all',
  logQuery: '',
  logCursor: 0,
  logClearBeforeId: 0,
  logHistoryLoaded: false,
  logHasOlder: true,
  logFetchInFlight: false,
  logViewMode: 'requests',
  logVisibleLimit: LOG_PAGE_SIZE,
  engineLogVisible: false,
  // The groups of the last render, for the timelines built when a group is first opened.
  shownGroups: new Map(),
};

function logWorkspaceVisible() {
  return workspaceFrame.activeWorkspace === 'logsSection' && pageVisible();
}

// The append step of an event or a load: new ids above the clear cursor only.
function appendLogEntry(entry) {
  const log = activityLog;
  if (!entry || typeof entry !== 'object' || !isNumber(entry.id)) return;
  if (entry.id <= log.logClearBeforeId || log.logEntryIds.has(entry.id)) return;
  const appended = activityCore.appendEntry(log.logEntries, entry, LOG_STORE_CAP);
  if (appended) {
    log.logEntries = appended.entries;
    for (const gone of appended.removed) log.logEntryIds.delete(gone.id);
    log.logEntryIds.add(entry.id);
  } else {
    log.logEntries = activityCore.mergeEntries(log.logEntries, [entry], LOG_STORE_CAP);
    log.logEntryIds = new Set(log.logEntries.map((e) => e.id));
  }
  log.logCursor = Math.max(log.logCursor, entry.id);
  showCompletedInferenceMetrics(entry);
  scheduleLogRender();
}

function scheduleLogRender() {
  const log = activityLog;
  if (log.logPaused || log.engineLogVisible || !logWorkspaceVisible() || pageTimers.has('logRender')) return;
  pageTimers.after('logRender', LOG_RENDER_DELAY_MS, () => {
    renderLogView();
    panelCall('vellumoMonitor.render');
  });
}

// The route's answer when it is an array, else the command's, else nothing.
async function fetchLogEntries(params) {
  try {
    const response = await fetch(activityCore.logQueryUrl(state.publicApi, params), { cache: 'no-store' });
    if (response.ok) {
      const body = await response.json();
      if (Array.isArray(body)) return body;
    }
  } catch (_) {
    // The command below answers from the same log.
  }
  try {
    const list = await invoke('get_inference_logs');
    return Array.isArray(list) ? list : [];
  } catch (_) {
    return [];
  }
}

// One load of the log: the first page, an incremental one (after the first page, no `before` and
// not a search), an older page (`before`) or a search (`search`). One at a time.
async function loadInferenceLogs({ before, search = false } = {}) {
  const log = activityLog;
  if (!logWorkspaceVisible() || log.logFetchInFlight) return;
  log.logFetchInFlight = true;
  syncLoadOlderButton();
  try {
    const older = isNumber(before);
    const incremental = !older && !search && log.logHistoryLoaded && log.logCursor > 0;
    const params = { limit: LOG_PAGE_SIZE };
    if (older) params.before = before;
    else if (incremental) params.since = log.logCursor;
    if (log.logFilter !== 'all') params.level = log.logFilter;
    if (log.logQuery) params.q = log.logQuery;
    const entries = (await fetchLogEntries(params))
      .filter((e) => e && isNumber(e.id) && e.id > log.logClearBeforeId)
      .sort((a, b) => a.id - b.id);
    let page;
    if (older) {
      page = entries.filter((e) => e.id < before).slice(-LOG_PAGE_SIZE);
      if (page.length < LOG_PAGE_SIZE) log.logHasOlder = false;
      log.logVisibleLimit = Math.min(LOG_VISIBLE_MAX, log.logVisibleLimit + LOG_PAGE_SIZE);
    } else if (incremental) {
      const cursor = log.logCursor;
      page = entries.filter((e) => e.id > cursor).slice(0, LOG_PAGE_SIZE);
    } else {
      page = entries.slice(-LOG_PAGE_SIZE);
      log.logHasOlder = page.length === LOG_PAGE_SIZE;
    }
    for (const entry of page) appendLogEntry(entry);
    log.logHistoryLoaded = true;
  } finally {
    log.logFetchInFlight = false;
    syncLoadOlderButton();
    scheduleLogRender();
  }
}

function loadOlderLogs() {
  const log = activityLog;
  if (log.logEntries.length === 0 || !log.logHasOlder) return;
  loadInferenceLogs({ before: log.logEntries[0].id });
}

function syncLoadOlderButton() {
  const log = activityLog;
  setButton('loadOlderButton', {
    disabled: !log.logHasOlder || log.logFetchInFlight || log.logEntries.length === 0,
  });
  setText('logPageLabel', `Latest ${log.logVisibleLimit} events`);
}

function textElement(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.textContent = text;
  return el;
}

function logRowElement(entry) {
  const row = logRowView(entry);
  const el = document.createElement('div');
  el.className = `log-row level-${row.levelClass}`;
  const message = textElement('span', 'log-message', row.message);
  if (row.details.length) message.append(textElement('span', 'log-details', row.details.join(' · ')));
  el.append(
    textElement('span', 'log-time', row.time),
    textElement('span', 'log-level', row.level),
    textElement('span', 'log-request', row.requestId),
    textElement('span', 'log-stage', row.stage),
    message,
  );
  return el;
}

function fillGroupRows(details, group) {
  details.dataset.built = 'true';
  const rows = document.createElement('div');
  rows.className = 'log-group-rows';
  rows.append(...group.entries.map(logRowElement));
  details.append(rows);
}

function requestGroupElement(group, open) {
  const latest = group.latest;
  const badge = logRowView(terminalEntry(group.entries) || latest);
  const details = document.createElement('details');
  details.className = `log-group level-${badge.levelClass}`;
  details.dataset.requestId = group.id;
  const summary = document.createElement('summary');
  const head = document.createElement('span');
  head.className = 'log-group-head';
  head.append(
    textElement('code', 'log-group-id', group.id),
    textElement('span', 'log-level', badge.level),
    textElement('span', 'log-stage', nonEmptyString(latest.stage) || '—'),
    textElement('span', 'log-message', latest.message == null ? '' : String(latest.message)),
  );
  const meta = textElement('span', 'log-group-meta',
    `${group.entries.length} events · ${logClockText(latest.timestampMs)}`);
  const items = logDetailItems(latest).slice(0, LOG_GROUP_DETAIL_ITEMS).join(' · ');
  summary.append(head, meta);
  if (items) summary.append(textElement('span', 'log-details', items));
  details.append(summary);
  if (open) {
    details.open = true;
    fillGroupRows(details, group);
  }
  return details;
}

// A group's timeline is built when it is first opened.
function onLogGroupToggle(event) {
  const details = event.target;
  if (!(details instanceof HTMLDetailsElement) || !details.open || details.dataset.built) return;
  const group = activityLog.shownGroups.get(details.dataset.requestId);
  if (group) fillGroupRows(details, group);
}

function renderLogView() {
  const log = activityLog;
  const list = byId('logList');
  if (!list) return;
  const requests = log.logViewMode === 'requests';
  const filtered = log.logEntries.filter((e) => logEntryMatches(e, log.logFilter, log.logQuery));
  const open = new Set(Array.from(list.querySelectorAll('details[open]'), (d) => d.dataset.requestId));
  const scroll = list.scrollTop;
  const columns = byId('logColumns');
  if (columns) columns.hidden = requests || log.engineLogVisible;
  setText('logCounter', `${filtered.length} matching · ${log.logEntries.length} loaded`);
  syncLoadOlderButton();
  log.shownGroups = new Map();
  let children;
  if (filtered.length === 0) {
    children = [textElement('p', 'log-empty', log.logEntries.length
      ? 'No log events match the current filter.'
      : 'Waiting for API activity. New requests will appear here.')];
  } else if (requests) {
    const groups = activityCore.groupRequests(filtered, log.logVisibleLimit);
    for (const group of groups) log.shownGroups.set(group.id, group);
    children = groups.map((group) => requestGroupElement(group, open.has(group.id)));
  } else {
    children = activityCore.visibleEvents(filtered, log.logVisibleLimit).map(logRowElement);
  }
  list.replaceChildren(...children);
  if (log.logAutoScroll) list.scrollTop = requests ? 0 : list.scrollHeight;
  else list.scrollTop = scroll;
  renderRequestStrip();
  renderLogSummary();
}

function renderRequestStrip() {
  const strip = byId('requestStrip');
  if (!strip) return;
  const cards = requestStripCards(activityLog.logEntries, state.modelId);
  if (cards.length === 0) {
    strip.replaceChildren(textElement('p', 'strip-empty', NO_REQUEST_YET));
    return;
  }
  strip.replaceChildren(...cards.map((card) => {
    const el = document.createElement('div');
    el.className = `strip-card is-${card.style}`;
    const head = document.createElement('div');
    head.className = 'strip-card-head';
    head.append(textElement('code', 'strip-request', card.requestId), textElement('span', 'strip-state', card.label));
    const items = document.createElement('div');
    items.className = 'strip-items';
    items.append(...card.items.map((item) => textElement('span', 'strip-item', item)));
    el.append(head, textElement('p', 'strip-line', card.line), items);
    return el;
  }));
}

function renderLogSummary() {
  const view = logSummaryView(activityLog.logEntries, { paused: activityLog.logPaused, context: state.context });
  setText('logActiveCount', view.active);
  setText('logEventCount', view.events);
  setText('logLiveBadge', view.badge);
  setText('logContextUsage', view.context);
  const badge = byId('logLiveBadge');
  if (badge) badge.classList.toggle('is-highlighted', !activityLog.logPaused);
  const dot = byId('navLogIndicator');
  if (dot) dot.classList.toggle('is-running', view.running);
}

function scrollLogToEnd() {
  const log = activityLog;
  const out = byId('engineLogOutput');
  if (log.engineLogVisible) {
    if (out) out.scrollTop = out.scrollHeight;
    return;
  }
  const list = byId('logList');
  if (list) list.scrollTop = log.logViewMode === 'requests' ? 0 : list.scrollHeight;
}

async function readEngineLogTail() {
  let text;
  try {
    const tail = await invoke('get_engine_log_tail', { lines: ENGINE_LOG_VIEW_LINES });
    text = typeof tail === 'string' && tail !== '' ? tail : 'No engine output yet.';
  } catch (error) {
    text = 'Cannot read engine log: ' + errorText(error);
  }
  const out = byId('engineLogOutput');
  if (out && out.textContent !== text) out.textContent = text;
  if (activityLog.logAutoScroll) scrollLogToEnd();
}

function setEngineLogVisible(visible) {
  const log = activityLog;
  log.engineLogVisible = visible;
  const list = byId('logList');
  if (list) list.hidden = visible;
  const out = byId('engineLogOutput');
  if (out) out.hidden = !visible;
  setButton('engineLogButton', { text: visible ? 'API log' : 'Engine log' });
  const button = byId('engineLogButton');
  if (button) button.setAttribute('aria-pressed', String(visible));
  for (const id of ['logFilter', 'logSearch', 'logPauseButton', 'logClearButton']) setButton(id, { disabled: visible });
  if (visible) {
    const columns = byId('logColumns');
    if (columns) columns.hidden = true;
    readEngineLogTail();
  } else {
    renderLogView();
  }
}

function toggleLogPause() {
  const log = activityLog;
  log.logPaused = !log.logPaused;
  setButton('logPauseButton', { text: log.logPaused ? 'Resume' : 'Pause' });
  const button = byId('logPauseButton');
  if (button) button.setAttribute('aria-pressed', String(log.logPaused));
  renderLogSummary();
  if (!log.logPaused) {
    renderLogView();
    loadInferenceLogs();
  }
}

function toggleLogAutoScroll() {
  activityLog.logAutoScroll = !activityLog.logAutoScroll;
  setSwitch('logAutoScrollSwitch', activityLog.logAutoScroll, false);
  if (activityLog.logAutoScroll) scrollLogToEnd();
}

function chooseLogView(mode) {
  if (mode !== 'requests' && mode !== 'raw') return;
  activityLog.logViewMode = mode;
  for (const button of document.querySelectorAll('[data-action="log-view"]')) {
    const active = button.dataset.view === mode;
    button.setAttribute('aria-pressed', String(active));
    button.classList.toggle('is-active', active);
  }
  renderLogView();
}

function clearLogView() {
  const log = activityLog;
  const cursor = activityCore.clearViewCursor(log.logEntries, log.logCursor);
  log.logClearBeforeId = cursor;
  log.logCursor = cursor;
  log.logEntries = [];
  log.logEntryIds = new Set();
  log.logHistoryLoaded = true;
  log.logHasOlder = false;
  log.logVisibleLimit = LOG_PAGE_SIZE;
  renderLogView();
  panelCall('vellumoMonitor.render');
}

function onLogFilterChange(value) {
  activityLog.logFilter = ['all', ...LOG_LEVELS].includes(value) ? value : 'all';
  renderLogView();
  loadInferenceLogs({ search: true });
}

function onLogSearchInput(value) {
  activityLog.logQuery = String(value).trim().toLowerCase();
  renderLogView();
  pageTimers.after('logSearch', LOG_SEARCH_DELAY_MS, () => loadInferenceLogs({ search: true }));
}

// The document's copy command through a hidden text area, where the clipboard interface is
// missing or refuses.
function copyThroughTextArea(text) {
  const area = document.createElement('textarea');
  area.className = 'copy-buffer';
  area.value = text;
  area.setAttribute('readonly', '');
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (_) {
    copied = false;
  }
  area.remove();
  return copied;
}

async function writeClipboard(text) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch (_) {
    // Refused: the text area below.
  }
  return copyThroughTextArea(text);
}

async function copyLogView() {
  const log = activityLog;
  const out = byId('engineLogOutput');
  const text = log.engineLogVisible
    ? (out ? out.textContent : '')
    : log.logEntries.filter((e) => logEntryMatches(e, log.logFilter, log.logQuery)).map((e) => logCopyLine(e)).join('\n');
  if (!text) return;
  if (!(await writeClipboard(text))) return;
  setText('logCopyButton', 'Copied');
  pageTimers.after('logCopied', COPIED_LABEL_MS, () => setText('logCopyButton', 'Copy'));
}

// ---------------------------------------------------------------------------------------------
// Request queue: the gateway's admission queue in the Activity workspace, with a stop for each
// running request (a desktop command) and a withdrawal for each waiting one (the API). It keeps
// nothing beyond what it shows: a button's pending action and last failure live on the button.

const QUEUE_POLL_MS = 1500;
const QUEUE_BACKEND_MODES = ['local', 'tandrel2', 'brambledex'];
const QUEUE_CAPTION_POLICY = 'Priority: interactive → memory → background · memory gets a turn after 3 ' +
  'interactive grants · aging after 120s · background waits for 20s local idle';
const ACTIVE_REQUEST_PHASES = {
  draining: ['Draining native slot', 'Draining…'],
  cancelling: ['Cancelling', 'Cancelling…'],
};

function queueCount(value) {
  return isNumber(value) ? value : 0;
}

function queueCaption(s) {
  const sources = Array.isArray(s.pendingBySource) && s.pendingBySource.length
    ? s.pendingBySource.map((p) => `${p.source}: ${queueCount(p.pending)}`).join(', ')
    : 'none';
  const average = isNumber(s.averageServiceSeconds)
    ? ` · avg service ${s.averageServiceSeconds}s`
    : ' · ETA available after 3 completed requests';
  return `${QUEUE_CAPTION_POLICY} · ${queueCount(s.maxPending)} pending maximum · ${queueCount(s.maxWaitSeconds)}s ` +
    `queue timeout · running generation has a separate lifetime${average} · Sources: ${sources} · ` +
    `Source-limited: ${queueCount(s.rejectedSource)} · Queue-full: ${queueCount(s.rejectedFull)}`;
}

// The panel's texts of one snapshot; `bridge` tells whether the command bridge exists.
function queueView(snapshot, bridge) {
  const s = snapshot && typeof snapshot === 'object' ? snapshot : {};
  const active = (Array.isArray(s.activeRequests) ? s.activeRequests : []).map((r) => {
    const [phase, button] = ACTIVE_REQUEST_PHASES[r.state] || ['Active', 'Cancel active'];
    return {
      requestId: String(r.requestId),
      phase,
      client: nonEmptyString(r.client) || 'unknown',
      confirmClient: nonEmptyString(r.client) || 'active client',
      elapsed: `${Math.floor(queueCount(r.elapsedMs) / 1000)}s`,
      button,
      disabled: !(r.canCancel === true && bridge),
    };
  });
  const waiting = (Array.isArray(s.requests) ? s.requests : []).map((r) => ({
    requestId: String(r.requestId),
    position: `#${r.position}`,
    source: nonEmptyString(r.source) || 'unknown',
    priority: present(r.priority) && r.priority !== '' ? String(r.priority) : 'legacy',
    waiting: `${(queueCount(r.waitingMs) / 1000).toFixed(1)}s waiting` +
      (isNumber(r.estimatedWaitSeconds) ? ` · ETA ~${r.estimatedWaitSeconds}s` : ''),
  }));
  return {
    capacity: `Active ${queueCount(s.active)} / ${queueCount(s.capacity)}`,
    pending: `Pending ${queueCount(s.pending)} / ${queueCount(s.maxPending)}`,
    caption: queueCaption(s),
    active,
    waiting,
  };
}

function queueBase() {
  return String(state.publicApi).replace(/\/+$/, '') + '/vellumo/queue';
}

function titledElement(tag, className, text, title) {
  const el = textElement(tag, className, text);
  el.title = title;
  return el;
}

// A queue button keeps its pending action and last failure across the list's rebuilds.
function queueButton(action, requestId, text, title, carried) {
  const button = titledElement('button', 'secondary-button small-button', text, title);
  button.type = 'button';
  button.dataset.action = action;
  button.dataset.requestId = requestId;
  const before = carried.get(`${action}\n${requestId}`);
  if (before && before.error) {
    button.title = before.error;
    button.dataset.error = before.error;
  }
  if (before && before.busy) button.dataset.busy = 'true';
  return button;
}

function carriedQueueButtons(list) {
  const carried = new Map();
  for (const button of list.querySelectorAll('button[data-request-id]')) {
    carried.set(`${button.dataset.action}\n${button.dataset.requestId}`, {
      error: button.dataset.error,
      busy: button.dataset.busy === 'true',
    });
  }
  return carried;
}

function queueItem(className, parts, button) {
  const item = document.createElement('li');
  item.className = `queue-item ${className}`;
  item.append(...parts);
  if (button) item.append(button);
  return item;
}

function showQueueLabels(capacity, pending, capacityTitle) {
  setText('queueCapacity', capacity);
  const label = byId('queueCapacity');
  if (label) label.title = capacityTitle;
  setText('queuePending', pending);
}

function renderQueue(view) {
  const list = byId('queueItems');
  if (!list) return;
  showQueueLabels(view.capacity, view.pending, 'Client attribution is diagnostic; it is not an authentication identity.');
  setText('queueCaption', view.caption);
  const carried = carriedQueueButtons(list);
  const items = view.active.map((r) => {
    const button = queueButton('cancel-active-request', r.requestId, r.button,
      'Cancel only this active request; keep the model loaded.', carried);
    button.dataset.client = r.confirmClient;
    button.disabled = r.disabled || button.dataset.busy === 'true';
    return queueItem('is-active', [
      textElement('span', 'queue-phase', r.phase),
      textElement('code', 'queue-request', r.requestId),
      titledElement('span', 'queue-client', r.client, 'Diagnostic client classification'),
      textElement('span', 'queue-elapsed', r.elapsed),
    ], button);
  });
  if (view.waiting.length === 0) items.push(queueItem('is-empty', [textElement('span', 'queue-note', 'No waiting requests')]));
  for (const r of view.waiting) {
    const button = queueButton('withdraw-queued-request', r.requestId, 'Cancel',
      'Cancel this pending request only (no interruption to active generation)', carried);
    button.disabled = button.dataset.busy === 'true';
    items.push(queueItem('is-waiting', [
      textElement('span', 'queue-position', r.position),
      textElement('code', 'queue-request', r.requestId),
      titledElement('span', 'queue-source', r.source, 'Client IP recorded at the API listener'),
      titledElement('span', 'queue-priority', r.priority, 'Server-assigned workload priority'),
      textElement('span', 'queue-waiting', r.waiting),
    ], button));
  }
  list.replaceChildren(...items);
}

function showQueueUnavailable() {
  showQueueLabels('Queue unavailable', '—', '');
  const list = byId('queueItems');
  if (list) list.replaceChildren(queueItem('is-empty', [textElement('span', 'queue-note', 'Queue API not available in this runtime version')]));
}

async function refreshRequestQueue() {
  if (!QUEUE_BACKEND_MODES.includes(state.backendMode)) {
    showQueueLabels('External backend', 'Queue managed externally', '');
    const list = byId('queueItems');
    if (list) list.replaceChildren();
    return;
  }
  try {
    const response = await fetch(queueBase(), { cache: 'no-store' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    renderQueue(queueView(await response.json(), shellBridge() !== null));
  } catch (_) {
    showQueueUnavailable();
  }
}

// The button of the request now in the list (a refresh may have replaced the one clicked).
function currentQueueButton(action, requestId, clicked) {
  const list = byId('queueItems');
  const buttons = list ? list.querySelectorAll(`button[data-action="${action}"]`) : [];
  return Array.from(buttons).find((b) => b.dataset.requestId === requestId) || clicked;
}

async function runQueueAction(clicked, step) {
  const { action, requestId } = clicked.dataset;
  clicked.disabled = true;
  clicked.dataset.busy = 'true';
  let failure = null;
  try {
    await step(requestId);
  } catch (error) {
    failure = errorText(error);
  }
  const button = currentQueueButton(action, requestId, clicked);
  delete button.dataset.busy;
  if (failure === null) {
    delete button.dataset.error;
    pageTimers.runNow('requestQueue');
    return;
  }
  button.title = failure;
  button.dataset.error = failure;
  button.disabled = false;
}

function cancelActiveRequest(button) {
  const { requestId, client } = button.dataset;
  if (!window.confirm(`Cancel ${client} request ${requestId}?`)) return;
  runQueueAction(button, (id) => invoke('cancel_active_inference', { requestId: id }));
}

function withdrawQueuedRequest(button) {
  runQueueAction(button, async (id) => {
    const response = await fetch(`${queueBase()}/${encodeURIComponent(id)}`, { method: 'DELETE', cache: 'no-store' });
    if (!response.ok) throw new Error(`Request can no longer be cancelled (HTTP ${response.status})`);
  });
}

// ---------------------------------------------------------------------------------------------
// Wiring: one delegated listener per region, the timers, then start-up as the last statement.

const pageTimers = createScheduler({
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  clearInterval: (id) => clearInterval(id),
});

// A click in a region runs the action its target names (`data-action`).
function runAction(region, actions, event) {
  const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
  if (!target || !region.contains(target)) return;
  const action = actions[target.dataset.action];
  if (action) action(target, event);
}

function wireActions(region, actions) {
  if (region) region.addEventListener('click', (event) => runAction(region, actions, event));
}

function wireWorkspaces() {
  const models = byId('modelsSection');
  wireActions(models, {
    'choose-model': chooseMainModel,
    'load-model': onLoadButton,
    'unload-model': stopLocalEngine,
    'find-fast-models': findFastModels,
    'select-fast-model': selectFastModel,
    'apply-language': applyLanguagePolicy,
    'fetch-vl-models': fetchVlModels,
    'save-vl-config': saveVlConfig,
    'send-vl-test': sendVisionTest,
    'apply-boot-power': () => configureP100BootPower(false),
    'remove-boot-power': () => configureP100BootPower(true),
  });
  if (models) {
    models.addEventListener('input', onModelsInput);
    models.addEventListener('change', onModelsInput);
  }
  const runtime = byId('runtimeSection');
  wireActions(runtime, {
    'open-backend-dialog': openBackendDialog,
    'performance-mode': (button) => choosePerformanceMode(button.dataset.value),
    'flash-attention': toggleFlashAttention,
    'auto-start': toggleAutoStart,
    'choose-draft': chooseDraftModel,
    'turbo-fit-action': runTurboFitAction,
    'restart-engine': restartEngine,
    'stop-engine': stopLocalEngine,
    'refresh-hardware': refreshHardware,
    'toggle-smart-prefix': toggleSmartPrefix,
  });
  if (runtime) {
    runtime.addEventListener('change', (event) => {
      const control = event.target;
      if (control instanceof HTMLSelectElement && control.dataset.setting) onLaunchSettingChange(control);
      else if (VGPU_CONTROLS.includes(control.id)) saveVgpuSettings();
    });
  }
  wireActivityWorkspace();
  const modal = byId('apiModal');
  const dialogActions = {
    'close-backend-dialog': closeBackendDialog,
    'backend-mode': (button) => chooseBackendMode(button.dataset.mode),
    'browse-llama-server': browseLlamaServer,
    'stop-fenn4': stopOwnedFenn4,
    'test-backend': testBackendConnection,
    'save-backend': saveBackendSettings,
  };
  if (modal) {
    modal.addEventListener('click', (event) => {
      if (event.target === modal) closeBackendDialog();
      else runAction(modal, dialogActions, event);
    });
  }
}

// Typing and choosing in the vision panel: a setting edited, the show-all box, the image or the
// question.
function onModelsInput(event) {
  const target = event.target;
  if (!(target instanceof HTMLElement) || onBrambleDexInput(event)) return;
  if (target.hasAttribute('data-vl-field')) {
    if (event.type === 'input' || target.id === 'vlEnabledInput') onVisionFieldEdit();
  } else if (target.id === 'vlShowAllInput') {
    renderVlModelOptions();
  } else if (target.id === 'vlImageInput' || target.id === 'vlQuestionInput') {
    syncVisionSend();
  }
}

function wireActivityWorkspace() {
  const logs = byId('logsSection');
  wireActions(logs, {
    'toggle-engine-log': () => setEngineLogVisible(!activityLog.engineLogVisible),
    'toggle-log-pause': toggleLogPause,
    'toggle-log-auto-scroll': toggleLogAutoScroll,
    'copy-log': copyLogView,
    'clear-log-view': clearLogView,
    'log-view': (button) => chooseLogView(button.dataset.view),
    'load-older-logs': loadOlderLogs,
    'cancel-active-request': cancelActiveRequest,
    'withdraw-queued-request': withdrawQueuedRequest,
  });
  if (!logs) return;
  logs.addEventListener('change', (event) => {
    if (event.target.id === 'logFilter') onLogFilterChange(event.target.value);
  });
  logs.addEventListener('input', (event) => {
    if (event.target.id === 'logSearch') onLogSearchInput(event.target.value);
  });
  // "toggle" does not bubble: the list hears its groups' in the capture phase.
  const list = byId('logList');
  if (list) list.addEventListener('toggle', onLogGroupToggle, true);
}

function startActivityTimers() {
  pageTimers.every('logPoll', {
    period: LOG_POLL_MS,
    when: () => !activityLog.engineLogVisible && !activityLog.logPaused && logWorkspaceVisible(),
    run: () => loadInferenceLogs(),
  });
  pageTimers.every('engineLogTail', {
    period: ENGINE_LOG_POLL_MS,
    when: () => activityLog.engineLogVisible,
    run: readEngineLogTail,
  });
  pageTimers.every('requestQueue', {
    period: QUEUE_POLL_MS,
    when: () => workspaceFrame.activeWorkspace === 'logsSection',
    run: refreshRequestQueue,
  });
}

function wirePage() {
  wireWorkspaces();
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const nav = target && target.closest('[data-page]');
    if (nav) {
      showPage(nav.dataset.page, { focus: true });
      return;
    }
    const opener = target && target.closest('[data-open-page]');
    if (opener) showPage(opener.dataset.openPage);
  });
  document.addEventListener('brambledex-runtime-selected', onBrambleDexRuntimeSelected);
  document.addEventListener('brambledex-managed-status', onBrambleDexManagedStatus);
  const accent = byId('accentButton');
  if (accent) accent.addEventListener('click', nextAccent);
  const send = byId('sendButton');
  if (send) send.addEventListener('click', sendPrompt);
  const input = byId('promptInput');
  if (input) {
    input.addEventListener('keydown', onComposerKeydown);
    input.addEventListener('compositionstart', () => {
      chatSend.composing = true;
    });
    input.addEventListener('compositionend', () => {
      chatSend.composing = false;
    });
  }
  // Back from hidden with the Model library shown: its GPU readings are refreshed at once.
  document.addEventListener('visibilitychange', () => {
    if (!pageVisible()) return;
    resetGpuThermalSpacing();
    if (workspaceFrame.activeWorkspace === 'modelsSection') refreshGpuThermals();
  });
  pageTimers.every('runtimeInfo', {
    firstDelay: 3000,
    period: 10000,
    when: () => !state.modelSelectionBusy,
    run: refreshRuntimeInfoQuietly,
  });
  startActivityTimers();
  pageTimers.every('gpuThermals', { period: GPU_REFRESH_MS, when: gpuTelemetryShown, run: refreshGpuThermals });
  pageTimers.every('runtimeCompatibility', {
    period: VGPU_REFRESH_MS,
    when: runtimeCompatibilityShown,
    run: () => Promise.all([refreshVgpuStatus(), refreshSmartPrefixStatus()]),
  });
}

if (typeof document !== 'undefined') {
  wirePage();
  showStoredWorkspace();
  showAppVersion();
  initializeRuntime();
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    SETTINGS_KEY,
    WORKSPACE_STORAGE_KEY,
    WORKSPACES,
    SETTINGS_DEFAULTS,
    DESKTOP_RUNTIME_UNAVAILABLE,
    escapeHtml,
    formatGiB,
    errorText,
    withFullStop,
    displayAppVersion,
    formatLastEvent,
    settingsFromRecord,
    settingsRecord,
    parseSettingsText,
    contextHintText,
    engineContextHint,
    slotReservation,
    slotsHintText,
    runtimeStatusLine,
    progressFrameView,
    isNemotronOnDriveE,
    nemotronVgpuConfig,
    trimConversationForContext,
    chatRequestBody,
    extractDelta,
    httpErrorText,
    EventStreamReader,
    inferenceMetricsView,
    createScheduler,
    modelFormatName,
    modelIdentity,
    modelCardIdentity,
    loadActionView,
    launchArgs,
    startLocalModelArgs,
    contextCapView,
    loadedInferenceRows,
    joinedLoadOutcome,
    fastModelSelectedText,
    readLanguagePolicy,
    planCellsView,
    hardwareView,
    completedMetricsView,
    draftAcceptanceRow,
    draftCheckText,
    backendConfigFromForm,
    pinnedP100Reading,
    brambleDexStatusFields,
    brambleDexReportLine,
    brambleDexHealthText,
    brambleDexCardView,
    brambleDexCardIdentity,
    brambleDexReadinessView,
    brambleDexSlotView,
    p100PowerView,
    acceptedP100Watts,
    logDetailItems,
    logEntryMatches,
    logClockText,
    logRowView,
    logCopyLine,
    requestStripState,
    requestStripCard,
    requestStripCards,
    logSummaryView,
    queueView,
    brambleDexVisionTexts,
    visionReadiness,
    visionModelOptions,
    visionFileRefusal,
    localVisionRequestBody,
    gpuCardView,
    vgpuThresholds,
    normalizedIdleMinutes,
    vgpuConfigToSend,
    vgpuStatusView,
    smartPrefixView,
  };
}
