'use strict';

// The "LIVE INFERENCE" card of the model card: once a second it tells what the engine does for the
// request that matters now (loading, queued, prefill, generating, completed, failed, stalled,
// draining), with an expandable block of request details; in BrambleDex mode with four native
// slots it shows the engine's own slot telemetry. It also writes the version fields of the
// sidebar and the runtime workspace's plan card. Counters reported by the runtime are kept apart
// from estimates, which are marked "≈" (characters ÷ 4). The rules come first (exported under
// node), then the card, its feed of the newest log entries and the slot poll. Publishes
// `vellumoMonitor` {render} and `refreshMonitorFeed`.

(function monitorScript(root) {
  const activity = typeof VellumoActivity !== 'undefined' ? VellumoActivity : require('./activity-log-core.js');
  const versionText = typeof displayAppVersion === 'function' ? displayAppVersion : require('./app.js').displayAppVersion;

  const STALE_MS = 15 * 60 * 1000;
  const SLOT_SAMPLE_MAX_AGE_MS = 4000;
  const LONG_WAIT_SECONDS = 600;
  const LONG_PREDICTED_SECONDS = 840;
  const ETA_MINUTES_FROM_SECONDS = 120;
  const CHARS_PER_TOKEN = 4;
  const GIB = 2 ** 30;
  const FEED_PERIOD_MS = 2000;
  const TICK_PERIOD_MS = 1000;
  const NATIVE_SLOTS = 4;
  const GENERATION_STAGES = ['generation', 'response', 'stream'];
  const PREFILL_STAGES = ['prefill', 'backend', 'execute', 'request'];
  const FINAL_WORDS = ['Completed', 'Delivery unconfirmed', 'Cancelled', 'Error'];
  const SLOT_PHASE_WORDS = {
    idle: 'Idle',
    disabled: 'Disabled',
    queued: 'Waiting',
    prefill: 'Prefill',
    generation: 'Generating',
    draining: 'Draining',
  };
  const METRIC_NUMBERS = [
    'prefillProgressPercent', 'prefillProcessedTokens', 'prefillTokensPerSecond', 'prefillEtaSeconds',
    'promptTokens', 'contextPromptTokens', 'cachedPromptTokens', 'evaluatedPromptTokens',
    'promptTokensPerSecond', 'completionTokens', 'completionTokensPerSecond', 'maxOutputTokens',
    'streamedOutputChars', 'streamedReasoningChars',
  ];
  const NATIVE_RATES = ['prefillTokensPerSecond', 'promptTokensPerSecond', 'completionTokensPerSecond'];
  const INITIAL_ACCURACY = 'Prefill progress requires runtime token counters. Generation percent is token-limit ' +
    'usage, not completion of the answer.';
  const ACCURACY = {
    prefillMeasured: 'Prefill % and speed are read from llama.cpp Engine Log for this request. ETA uses successive ' +
      'real progress samples and may vary significantly. Evaluated tokens may exclude cached-prefix tokens.',
    prefillWaiting: 'Prefill percent is awaiting an engine log progress sample; elapsed time alone is not a percentage.',
    decode: 'Prefill reached 100%. llama.cpp does not expose decode progress for stream=false; the elapsed time is ' +
      'real and completion appears only when the terminal response arrives.',
    longPrefill: ' Long prefill (over 10 minutes): Hermes may time out; consider compressing earlier context.',
    longDecode: ' Long non-stream generation (over 10 minutes): the engine reports no decode progress; some clients ' +
      'time out near 15 minutes.',
    generation: 'Generation bar = output token-limit usage, never percent of answer completed. ≈ means characters ÷ 4 ' +
      '(rough estimate, varies by language). Exact counts/speeds appear when provided by the runtime.',
  };

  // ----- Value texts ----------------------------------------------------------------------------

  function has(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function text(value) {
    return typeof value === 'string' && value !== '' ? value : null;
  }

  function countText(value) {
    return has(value) ? Math.round(value).toLocaleString('en-US') : '—';
  }

  function durationText(ms) {
    return has(ms) ? `${(ms / 1000).toFixed(1)} s` : '—';
  }

  function rateText(value, estimated) {
    return has(value) ? `${estimated === true ? '≈' : ''}${value.toFixed(1)} tok/s` : '—';
  }

  function clampPercent(value) {
    return Math.max(0, Math.min(100, value));
  }

  function twoDigits(n) {
    return String(n).padStart(2, '0');
  }

  // " · <s> วิที่แล้ว", " · <m> นาทีที่แล้ว" or " · HH:MM:SS"; empty without a time.
  function lastEventText(ms, now) {
    if (!has(ms) || ms <= 0) return '';
    const seconds = Math.max(0, Math.round((now - ms) / 1000));
    if (seconds < 60) return ` · ${seconds} วิที่แล้ว`;
    const minutes = Math.round(seconds / 60);
    if (minutes < 60) return ` · ${minutes} นาทีที่แล้ว`;
    const at = new Date(ms);
    return ` · ${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}`;
  }

  // ----- The request and its metrics --------------------------------------------------------------

  function metricsOf(entry) {
    return entry && entry.metrics && typeof entry.metrics === 'object' ? entry.metrics : {};
  }

  function attemptOf(entry) {
    const attempt = metricsOf(entry).engineAttempt;
    return has(attempt) ? attempt : 1;
  }

  // The counters of the request's latest engine attempt, each from the newest entry that has it;
  // a final native sample sets its three rates, absent ones to null.
  function requestMetrics(entries) {
    const attempt = entries.reduce((highest, entry) => Math.max(highest, attemptOf(entry)), 1);
    const out = { engineAttempt: attempt };
    for (const entry of entries) {
      if (attemptOf(entry) !== attempt) continue;
      const m = metricsOf(entry);
      for (const key of METRIC_NUMBERS) if (has(m[key])) out[key] = m[key];
      const final = typeof m.nativeRatesFinal === 'boolean';
      if (typeof m.completionRateEstimated === 'boolean' && (has(m.completionTokensPerSecond) || final)) {
        out.completionRateEstimated = m.completionRateEstimated;
      }
      if (typeof m.promptRateEstimated === 'boolean' && (has(m.promptTokensPerSecond) || final)) {
        out.promptRateEstimated = m.promptRateEstimated;
      }
      if (m.nativeRatesFinal === true) for (const key of NATIVE_RATES) out[key] = has(m[key]) ? m[key] : null;
    }
    return out;
  }

  function terminalOf(entries) {
    for (let i = entries.length - 1; i >= 0; i--) {
      const e = entries[i];
      if (e.stage === 'cancelled' || e.stage === 'client_closed' || e.level === 'error' || e.level === 'success') return e;
    }
    return null;
  }

  function firstWith(entries, key) {
    const found = entries.find((e) => has(e[key]));
    return found ? found[key] : null;
  }

  // The facts every table below reads.
  function monitorFacts(input) {
    const bramble = input.backendMode === 'brambledex';
    const info = input.runtimeInfo || {};
    const progress = input.loadProgress && input.loadProgress.active === true ? input.loadProgress : null;
    const phaseKnown = typeof input.brambledexPhase === 'string' && input.brambledexPhase !== '';
    const loading = Boolean(progress) ||
      (bramble && phaseKnown ? input.brambledexPhase === 'loading' : info.modelLoadActive === true);
    const request = activity.monitorRequest(input.entries);
    const entries = request ? request.entries : [];
    const latest = request ? request.last : {};
    const first = request ? request.first : {};
    const m = requestMetrics(entries);
    const draining = latest.stage === 'native_drain' && (latest.level === 'running' || latest.level === 'warning');
    const live = Boolean(request) && (latest.level === 'running' || draining);
    const at = has(latest.timestampMs) ? latest.timestampMs : 0;
    const stale = live && latest.stage !== 'queued' && at > 0 && input.now - at > STALE_MS;
    const outputChars = has(m.streamedOutputChars) ? m.streamedOutputChars : 0;
    const reasoningChars = has(m.streamedReasoningChars) ? m.streamedReasoningChars : 0;
    const percent = has(m.prefillProgressPercent) ? m.prefillProgressPercent : null;
    const characters = outputChars + reasoningChars;
    let count = has(m.completionTokens) ? m.completionTokens : null;
    const countEstimated = count === null && characters > 0;
    if (countEstimated) count = Math.ceil(characters / CHARS_PER_TOKEN);
    const promptRate = has(m.promptTokensPerSecond) && !(bramble && m.promptRateEstimated === true)
      ? m.promptTokensPerSecond
      : null;
    return {
      input,
      bramble,
      loading,
      progressPercent: progress && has(progress.percent) ? progress.percent : null,
      progressDetail: progress ? text(progress.detail) : null,
      request,
      entries,
      latest,
      first,
      m,
      terminal: terminalOf(entries),
      drainReleased: latest.stage === 'native_drain' && latest.level === 'info',
      draining,
      stale,
      active: live && latest.stage !== 'queued' && !stale,
      success: latest.level === 'success',
      failure: latest.level === 'error' || latest.stage === 'cancelled',
      outputChars,
      reasoningChars,
      characters,
      count,
      countEstimated,
      percent,
      processed: has(m.prefillProcessedTokens) ? m.prefillProcessedTokens : null,
      nonStreamDecode: latest.stage === 'prefill' && /last measured prefill/i.test(String(latest.message || '')) &&
        percent !== null && percent >= 99.5,
      ttft: has(latest.ttftMs) ? latest.ttftMs : firstWith(entries, 'ttftMs'),
      message: text(latest.message),
      prefillRate: has(m.prefillTokensPerSecond) ? m.prefillTokensPerSecond : promptRate,
      prefillRateEstimated: !has(m.prefillTokensPerSecond) && promptRate !== null && m.promptRateEstimated === true,
      waitingSeconds: has(first.timestampMs) ? (input.now - first.timestampMs) / 1000 : 0,
    };
  }

  // ----- Stage word and caption -------------------------------------------------------------------

  function drainReleasedCaption(f) {
    const t = f.terminal;
    let last = 'Last request ended';
    if (t && t.stage === 'cancelled') last = 'Last request cancelled';
    else if (t && t.level === 'error') last = 'Last request failed';
    return `${f.input.modelLoaded ? 'Model ready' : 'Request ended'} · ${last} · native slot released`;
  }

  // A model entry of level "error" is a failure, shown above; one that is not running means the
  // load did not finish.
  function modelStageCaption(f) {
    if (!f.input.modelLoaded && !f.active) {
      return ['Unloaded', 'No model is loaded — the last load did not finish. Check Activity Logs for the runtime error.'];
    }
    return ['Loading', f.message || 'Loading model'];
  }

  function prefillCaption(f) {
    const done = f.bramble ? 'tokens ready' : 'tokens evaluated';
    if (f.percent !== null) return `Prefill ${f.percent.toFixed(1)}% · ${countText(f.processed)} ${done}`;
    if (f.processed !== null) return `Processing prompt · ${countText(f.processed)} ${done}`;
    return 'Processing prompt · progress not reported';
  }

  // [stage word, caption] of a request that is neither loading nor in BrambleDex without a model.
  function requestStage(f) {
    const stage = f.latest.stage;
    if (f.drainReleased) return ['Idle', drainReleasedCaption(f)];
    if (f.draining && !f.stale) return ['Draining', f.message || 'Waiting for native slot to become idle'];
    if (stage === 'client_closed') {
      return ['Delivery unconfirmed', f.message || 'Engine finished; client delivery unconfirmed'];
    }
    if (f.failure) return [stage === 'cancelled' ? 'Cancelled' : 'Error', f.message || 'Request failed'];
    if (f.success) return ['Completed', 'Response finished'];
    if (f.stale) {
      return ['No signal', 'No runtime event for over 15 minutes; the request may have stalled or the runtime ' +
        'stopped reporting.'];
    }
    if (stage === 'queued') {
      return ['Queued', f.message || 'Waiting for an available inference slot; Prefill has not started'];
    }
    if (f.nonStreamDecode) {
      return ['Generating', 'Prefill complete · non-stream response is generating; llama.cpp does not report ' +
        'decode progress for stream=false.'];
    }
    if (String(stage).includes('model_') || stage === 'engine_start') return modelStageCaption(f);
    const generating = GENERATION_STAGES.includes(stage);
    if (generating && f.outputChars > 0 && f.reasoningChars >= f.outputChars) {
      return ['Reasoning', 'Generating reasoning tokens'];
    }
    if (generating && (f.outputChars > 0 || f.ttft !== null || (stage === 'generation' && has(f.m.completionTokens)))) {
      return ['Generating', f.characters > 0 ? 'Streaming response' : 'Engine-reported generation; awaiting validated output'];
    }
    if (PREFILL_STAGES.includes(stage)) return ['Prefill', prefillCaption(f)];
    return ['Running', f.message || 'Inference in progress'];
  }

  // {word, caption, failed, done}: the stage word, the caption and the card's style.
  function stageView(f) {
    const input = f.input;
    if (f.loading) {
      const word = f.progressPercent !== null ? `Loading · ${Math.round(f.progressPercent)}%` : 'Loading';
      const caption = f.progressDetail || (f.bramble && text(input.brambledexDetail)) || 'Loading model';
      return { word, caption, failed: false, done: false };
    }
    if (f.bramble && !input.modelLoaded) {
      const error = input.brambledexPhase === 'error';
      return {
        word: error ? 'Error' : 'Unloaded',
        caption: text(input.brambledexDetail) || 'Load model to start BrambleDex',
        failed: error,
        done: false,
      };
    }
    const style = { failed: f.failure, done: f.success };
    if (!f.request) {
      const caption = input.modelLoaded ? 'Model ready · waiting for requests' : 'Waiting for an inference request';
      return Object.assign({ word: 'Idle', caption }, style);
    }
    const [word, caption] = requestStage(f);
    return Object.assign({ word, caption }, style);
  }

  // ----- Meter, stats, details, warning and note ------------------------------------------------

  // {value (null: indeterminate while running), label}.
  function meterView(f, word) {
    const meter = (value, label) => ({ value, label });
    if (f.loading) {
      return f.progressPercent !== null
        ? meter(clampPercent(f.progressPercent), `Model load ${Math.round(f.progressPercent)}%`)
        : meter(null, 'Loading, progress not reported');
    }
    if ((f.bramble && !f.input.modelLoaded) || !f.request) return meter(null, 'No measurable progress yet');
    if (f.drainReleased) return meter(null, 'Native slot idle; prior request ended');
    if (f.draining) return meter(null, 'Waiting for native drain confirmation; not generating output');
    if (word === 'Prefill' && f.active && f.percent !== null) {
      const value = clampPercent(f.percent);
      return meter(value, `Engine-reported prompt processing: ${value.toFixed(1)}%`);
    }
    if (f.nonStreamDecode) {
      return meter(100, 'Prefill complete; decode progress is not reported for non-stream requests');
    }
    const limit = f.m.maxOutputTokens;
    if (word !== 'Prefill' && has(limit) && limit > 0 && f.count !== null) {
      const value = Math.min(100, (f.count / limit) * 100);
      const label = `output token limit used: ${value.toFixed(1)}%. Not response completion.`;
      return meter(value, f.countEstimated ? `Estimated ${label}` : label);
    }
    if (word === 'Queued') return meter(null, 'Queued: waiting for an inference slot; Prefill has not started');
    if (f.stale) return meter(null, 'No runtime signal for 15 minutes; completion is unknown');
    if (f.active && word === 'Prefill') {
      return meter(null, f.processed !== null
        ? `Prefill in progress: ${countText(f.processed)} tokens evaluated (engine does not report a percentage)`
        : 'Prefill progress unavailable: runtime has not supplied processed token counts');
    }
    if (f.active) return meter(null, 'Progress unavailable without a token limit and token count');
    return meter(null, 'Request ended; no token-limit usage available');
  }

  function isMoktal(input) {
    return /\.moktal$/i.test(String(input.selectedModelPath || '')) || /inkling/i.test(String(input.modelId || ''));
  }

  function prefillStat(f, word) {
    const withPercent = ['Prefill', 'Generating', 'Reasoning', 'Completed'].includes(word) || f.nonStreamDecode;
    if (f.percent !== null && withPercent) return `Prefill ${f.percent.toFixed(1)}%`;
    if (word === 'Prefill') {
      if (f.processed !== null) return `Prefill · ${countText(f.processed)} tok`;
      return has(f.m.prefillTokensPerSecond) ? 'Prefill · processing' : 'Prefill · waiting';
    }
    if (has(f.m.promptTokens)) return `Prefill ${countText(f.m.promptTokens)} tok`;
    return isMoktal(f.input) ? 'Prefill n/a (moktal)' : 'Prefill —';
  }

  function speedStat(f, word) {
    if (f.drainReleased || f.draining) return '—';
    if (word === 'Prefill') return rateText(f.prefillRate, f.prefillRateEstimated);
    const rate = f.m.completionTokensPerSecond;
    if (!f.bramble && !has(rate) && f.active && f.ttft !== null && f.characters > 0) {
      const ms = f.input.now - f.first.timestampMs - f.ttft;
      const tokens = Math.ceil(f.characters / CHARS_PER_TOKEN);
      return ms > 0 ? `≈${((tokens * 1000) / ms).toFixed(1)} tok/s` : '— tok/s';
    }
    return rateText(rate, f.m.completionRateEstimated);
  }

  function elapsedDetail(f) {
    if (!f.request) return '—';
    if (!f.active) {
      const measured = has(f.latest.elapsedMs) ? f.latest : f.terminal;
      if (measured && has(measured.elapsedMs)) return durationText(measured.elapsedMs);
    }
    const end = f.drainReleased ? f.latest.timestampMs : f.input.now;
    return has(f.first.timestampMs) && has(end) ? durationText(end - f.first.timestampMs) : '—';
  }

  function etaDetail(f, word) {
    const eta = f.m.prefillEtaSeconds;
    if (!(f.active && word === 'Prefill' && has(eta))) return '—';
    return eta >= ETA_MINUTES_FROM_SECONDS ? `≈${Math.ceil(eta / 60)} min` : `≈${Math.ceil(eta)} s`;
  }

  function promptDetail(f) {
    const m = f.m;
    const cached = has(m.cachedPromptTokens) ? m.cachedPromptTokens : null;
    const evaluated = f.bramble ? f.processed : (has(m.evaluatedPromptTokens) ? m.evaluatedPromptTokens : null);
    let prompt = has(m.contextPromptTokens) ? m.contextPromptTokens : null;
    if (prompt === null && cached === null && evaluated === null && has(m.promptTokens)) prompt = m.promptTokens;
    let context = has(f.latest.contextWindow) ? f.latest.contextWindow : firstWith(f.entries, 'contextWindow');
    if (context === null) context = f.input.context;
    if (prompt !== null && has(context) && context > 0) {
      const known = [];
      if (cached !== null) known.push(`cached ${countText(cached)}`);
      if (evaluated !== null) known.push(`evaluated ${countText(evaluated)}`);
      return `${countText(prompt)} / ${countText(context)} (${((prompt / context) * 100).toFixed(1)}%)` +
        (known.length ? ` | ${known.join('; ')}` : '');
    }
    if (evaluated !== null || cached !== null) {
      return 'Full prompt not reported' + (evaluated !== null ? ` | evaluated ${countText(evaluated)}` : '') +
        (cached !== null ? ` | cached ${countText(cached)}` : '');
    }
    return f.processed !== null
      ? `${countText(f.processed)} evaluated / ${countText(context)}`
      : `Not reported / ${countText(context)}`;
  }

  function memoryDetail(hardware) {
    const h = hardware || {};
    const ram = has(h.ramTotalBytes) && has(h.ramAvailableBytes)
      ? `RAM ${((h.ramTotalBytes - h.ramAvailableBytes) / GIB).toFixed(1)} GiB used`
      : 'RAM —';
    const vram = has(h.vramUsedBytes) ? `VRAM ${(h.vramUsedBytes / GIB).toFixed(1)} GiB used` : 'VRAM —';
    return `${ram} / ${vram}`;
  }

  function detailsView(f, word) {
    const input = f.input;
    const m = f.m;
    const count = f.count === null ? '—' : `${f.countEstimated ? '≈' : ''}${countText(f.count)}`;
    return {
      request: f.request ? f.request.id : '—',
      model: text(f.latest.model) || text(input.selectedModelName) || text(input.modelId) || '—',
      elapsed: elapsedDetail(f),
      ttft: durationText(f.ttft),
      eta: etaDetail(f, word),
      prompt: promptDetail(f),
      output: `${count} / ${has(m.maxOutputTokens) ? countText(m.maxOutputTokens) : 'No limit supplied'}`,
      prefillSpeed: rateText(f.prefillRate, f.prefillRateEstimated),
      generationSpeed: rateText(m.completionTokensPerSecond, m.completionRateEstimated),
      reasoning: has(m.streamedReasoningChars) ? `${countText(m.streamedReasoningChars)} chars streamed` : 'Not reported',
      memory: memoryDetail(input.hardware),
    };
  }

  function warningText(f, word) {
    if (!f.active || !(word === 'Prefill' || f.nonStreamDecode)) return null;
    const waiting = f.waitingSeconds;
    const eta = f.m.prefillEtaSeconds;
    const predicted = has(eta) ? waiting + eta : waiting;
    if (waiting < LONG_WAIT_SECONDS && predicted < LONG_PREDICTED_SECONDS) return null;
    const minutes = Math.ceil(waiting / 60);
    if (f.nonStreamDecode) {
      return `Long non-stream generation: ${minutes} minutes elapsed; the engine does not report decode progress. ` +
        'Some clients time out near 15 minutes. The active request is unchanged.';
    }
    return `Long prompt alert: ${minutes} minutes elapsed` +
      (has(eta) ? `, approximately ${Math.ceil(eta / 60)} minutes of Prefill remaining` : '') +
      '. Some clients time out near 15 minutes. Consider Hermes /compress before the next long request; current ' +
      'prompt and 64K context remain unchanged.';
  }

  function accuracyText(f, word) {
    const long = f.active && f.waitingSeconds >= LONG_WAIT_SECONDS;
    if (word === 'Prefill') {
      return (f.percent !== null ? ACCURACY.prefillMeasured : ACCURACY.prefillWaiting) + (long ? ACCURACY.longPrefill : '');
    }
    if (f.nonStreamDecode) return ACCURACY.decode + (long ? ACCURACY.longDecode : '');
    return ACCURACY.generation;
  }

  // Everything the card shows from the gateway's log entries and the page state. `input`: entries,
  // now, loadProgress, backendMode, modelLoaded, brambledexPhase, brambledexDetail, runtimeInfo,
  // selectedModelPath, selectedModelName, modelId, context, hardware.
  function monitorView(input) {
    const f = monitorFacts(input);
    const stage = stageView(f);
    const word = stage.word;
    return {
      stage: word,
      caption: stage.caption,
      running: f.loading || f.active,
      failed: stage.failed && !f.loading,
      done: stage.done && !f.loading,
      meter: meterView(f, word),
      meterIdle: false,
      stats: {
        prefill: prefillStat(f, word),
        output: f.count === null ? 'Output —' : `Output ${f.countEstimated ? '≈' : ''}${countText(f.count)} tok`,
        lastEvent: lastEventText((input.runtimeInfo || {}).lastEventMs, input.now),
        speed: speedStat(f, word),
      },
      details: detailsView(f, word),
      warning: warningText(f, word),
      accuracy: accuracyText(f, word),
    };
  }

  // ----- Native slot view -----------------------------------------------------------------------

  function slotPercent(row) {
    return has(row.prompt) && row.prompt > 0 && has(row.processed) ? (row.processed / row.prompt) * 100 : null;
  }

  function slotCard(row) {
    const card = {
      title: `SLOT ${row.id + 1}`,
      word: SLOT_PHASE_WORDS[row.phase] || 'No signal',
      detail: '',
      output: '',
      active: row.is_processing === true,
    };
    if (row.phase === 'prefill') {
      const percent = slotPercent(row);
      card.detail = [percent === null ? null : `${Math.min(100, percent).toFixed(1)}%`, rateText(row.prefill_rate, false)]
        .filter((part) => part !== null).join(' · ');
      if (has(row.max_new) && row.max_new > 0) card.output = `Budget ${countText(row.max_new)} tok`;
    } else if (row.phase === 'generation' || row.phase === 'draining') {
      const limit = has(row.max_new) && row.max_new > 0 ? ` / ${countText(row.max_new)}` : ' tok';
      card.detail = `Output ${countText(row.generated)}${limit} · ${rateText(row.decode_rate, row.decode_estimated)}`;
    }
    return card;
  }

  function quietSlots(view, stage, caption, label) {
    return Object.assign(view, {
      stage,
      caption,
      running: false,
      meter: { value: null, label },
      meterIdle: true,
      stats: Object.assign({}, view.stats, { prefill: 'Prefill —', output: 'Output —', speed: '— tok/s' }),
    });
  }

  function focusedSlot(view, focus, activeCount, limit) {
    const prefill = focus.phase === 'prefill';
    const generating = focus.phase === 'generation';
    const percent = slotPercent(focus);
    let value = null;
    if (prefill && percent !== null) value = clampPercent(percent);
    else if (generating && has(focus.max_new) && focus.max_new > 0 && has(focus.generated)) {
      value = clampPercent((focus.generated / focus.max_new) * 100);
    }
    let speed = '—';
    if (prefill) speed = rateText(focus.prefill_rate, false);
    else if (generating) speed = rateText(focus.decode_rate, focus.decode_estimated);
    return Object.assign(view, {
      stage: SLOT_PHASE_WORDS[focus.phase] || 'Running',
      caption: `${activeCount} / ${limit} active · Slot ${focus.id + 1}`,
      running: true,
      meter: {
        value,
        label: prefill ? 'Native slot prompt processing' : 'Native slot output token-limit usage, not completion',
      },
      stats: {
        prefill: percent !== null ? `Prefill ${percent.toFixed(1)}%` : 'Prefill —',
        output: `Output ${countText(focus.generated)} tok`,
        lastEvent: '',
        speed,
      },
    });
  }

  // The card over the engine's slots, when they apply (`native` false: the strip is hidden and the
  // slot state reset). `slots`: {rows (four or null), sampleAt, activeSlotLimit}. Answers {view,
  // cards (or null)}.
  function nativeSlotView(view, native, slots, now) {
    if (!native) return { view, cards: null };
    const sample = slots.rows && has(slots.sampleAt) && now - slots.sampleAt <= SLOT_SAMPLE_MAX_AGE_MS ? slots.rows : null;
    const final = FINAL_WORDS.includes(view.stage);
    const limit = has(slots.activeSlotLimit) ? slots.activeSlotLimit : NATIVE_SLOTS;
    const rows = sample || Array.from({ length: NATIVE_SLOTS }, (_, id) => ({ id, phase: id < limit ? 'unknown' : 'disabled' }));
    const enabled = rows.filter((row) => row.id < limit && row.phase !== 'disabled');
    const cards = enabled.map(slotCard);
    if (!sample) {
      const shown = final ? view : quietSlots(view, 'No slot signal', 'Native slot telemetry unavailable', 'Native telemetry unavailable');
      return { view: shown, cards };
    }
    const busy = enabled.filter((row) => row.is_processing === true);
    const focus = busy.find((row) => row.phase === 'prefill') || busy.find((row) => row.phase === 'generation') || busy[0];
    if (!focus) {
      const shown = final ? view : quietSlots(view, 'Idle', `All ${limit} enabled slots available`, 'All native slots idle');
      return { view: shown, cards };
    }
    return { view: focusedSlot(view, focus, busy.length, limit), cards };
  }

  // ----- Version fields -------------------------------------------------------------------------

  // The sidebar's and the plan card's version texts, or null before the first runtime info; `app`
  // is null without a version (the fields keep their text).
  function versionFieldsView(info) {
    if (!info || typeof info !== 'object') return null;
    const engine = text(info.engineName);
    let engineText = '—';
    if (engine === 'BrambleDex') engineText = `${engine} · ${info.modelReady === true ? 'ready' : 'selected'}`;
    else if (engine) engineText = `${engine} · ${info.llamaServerFound === true ? 'detected' : 'not installed'}`;
    return {
      app: text(info.appVersion) ? 'v' + versionText(info.appVersion) : null,
      engine: engineText,
      build: text(info.buildRevision) || 'Not embedded',
    };
  }

  const rules = { monitorView, requestMetrics, nativeSlotView, versionFieldsView, lastEventText, INITIAL_ACCURACY };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // ----- The card ---------------------------------------------------------------------------------

  // The slot rows of the last sample (or none), the poll's busy flag, the epoch raised at every
  // reset (an answer arriving after one is dropped) and the sample's time.
  const monitor = { slots: null, slotBusy: false, slotEpoch: 0, slotSampleAt: 0, stripKey: '' };

  const DETAIL_FIELDS = {
    request: 'monitorRequest',
    model: 'monitorModel',
    elapsed: 'monitorElapsed',
    ttft: 'monitorTtft',
    eta: 'monitorEta',
    prompt: 'monitorPromptTokens',
    output: 'monitorOutputTokens',
    prefillSpeed: 'monitorPrefillSpeed',
    generationSpeed: 'monitorGenerationSpeed',
    reasoning: 'monitorReasoning',
    memory: 'monitorMemory',
  };

  function nativeViewApplies() {
    return state.backendMode === 'brambledex' && state.modelLoaded === true && state.brambledexBatchSlots === NATIVE_SLOTS;
  }

  function resetSlots() {
    monitor.slotEpoch += 1;
    monitor.slots = null;
    monitor.slotSampleAt = 0;
  }

  function monitorInput() {
    return {
      entries: state.monitorEntries.length ? state.monitorEntries : activityLog.logEntries,
      now: Date.now(),
      loadProgress: state.loadProgress,
      backendMode: state.backendMode,
      modelLoaded: state.modelLoaded,
      brambledexPhase: state.brambledexPhase,
      brambledexDetail: state.brambledexDetail,
      runtimeInfo: state.runtimeInfo,
      selectedModelPath: state.selectedModelPath,
      selectedModelName: state.selectedModelName,
      modelId: state.modelId,
      context: state.context,
      hardware: state.hardware,
    };
  }

  function writeVersionFields() {
    const versions = versionFieldsView(state.runtimeInfo);
    if (!versions) return;
    if (versions.app) {
      setText('appVersionText', versions.app);
      setText('runtimeAppVersion', versions.app);
    }
    setText('runtimeEngineVersion', versions.engine);
    setText('runtimeBuildRevision', versions.build);
  }

  function writeMeter(meter, running, idle) {
    const el = byId('monitorMeter');
    const bar = byId('monitorMeterBar');
    if (!el || !bar) return;
    const determinate = meter.value !== null;
    if (determinate) {
      const value = String(Math.round(meter.value * 10) / 10);
      if (el.getAttribute('aria-valuenow') !== value) el.setAttribute('aria-valuenow', value);
      const width = `${meter.value}%`;
      if (bar.style.width !== width) bar.style.width = width;
    } else {
      el.removeAttribute('aria-valuenow');
      if (bar.style.width !== '') bar.style.width = '';
    }
    if (el.getAttribute('aria-valuetext') !== meter.label) el.setAttribute('aria-valuetext', meter.label);
    el.classList.toggle('is-indeterminate', !determinate && running && !idle);
  }

  // Assigning `hidden` rewrites the attribute even to its own value: only a change is written.
  function setHidden(el, hidden) {
    if (el && el.hidden !== hidden) el.hidden = hidden;
  }

  function writeSlots(cards) {
    const strip = byId('monitorSlots');
    if (!strip) return;
    setHidden(strip, cards === null);
    const key = JSON.stringify(cards);
    if (key === monitor.stripKey) return;
    monitor.stripKey = key;
    strip.replaceChildren(...(cards || []).map((card) => {
      const el = document.createElement('div');
      el.className = 'live-slot';
      el.setAttribute('data-active', String(card.active));
      for (const [className, value] of [['live-slot-title', card.title], ['live-slot-phase', card.word],
        ['live-slot-detail', card.detail], ['live-slot-output', card.output]]) {
        const part = document.createElement('span');
        part.className = className;
        part.textContent = value;
        el.append(part);
      }
      return el;
    }));
  }

  function render() {
    const card = byId('liveMonitor');
    if (!card) return;
    writeVersionFields();
    const input = monitorInput();
    const native = nativeViewApplies();
    if (!native) resetSlots();
    const slots = { rows: monitor.slots, sampleAt: monitor.slotSampleAt, activeSlotLimit: state.brambledexActiveSlotLimit };
    const { view, cards } = nativeSlotView(monitorView(input), native, slots, input.now);
    setText('monitorStage', view.stage);
    setText('monitorCaption', view.caption);
    setText('monitorPrefill', view.stats.prefill);
    setText('monitorOutput', view.stats.output);
    setText('monitorLastEvent', view.stats.lastEvent);
    setText('monitorSpeed', view.stats.speed);
    for (const [key, id] of Object.entries(DETAIL_FIELDS)) setText(id, view.details[key]);
    setHidden(byId('monitorWarning'), view.warning === null);
    setText('monitorWarning', view.warning || '');
    setText('monitorAccuracy', view.accuracy);
    writeMeter(view.meter, view.running, view.meterIdle);
    card.classList.toggle('is-running', view.running);
    card.classList.toggle('is-failed', view.failed);
    card.classList.toggle('is-done', view.done && !view.failed);
    writeSlots(cards);
  }

  async function pollSlots() {
    if (monitor.slotBusy) return;
    if (!nativeViewApplies()) {
      resetSlots();
      return;
    }
    monitor.slotBusy = true;
    const epoch = monitor.slotEpoch;
    try {
      const rows = await invoke('brambledex_live_slots');
      if (epoch === monitor.slotEpoch) {
        monitor.slots = Array.isArray(rows) && rows.length === NATIVE_SLOTS ? rows : null;
        monitor.slotSampleAt = Date.now();
      }
    } catch (_) {
      resetSlots();
    } finally {
      monitor.slotBusy = false;
    }
    render();
  }

  function monitorShown() {
    return activity.shouldPollMonitor(workspaceFrame.activeWorkspace, document.visibilityState);
  }

  // The newest log entries for the card alone, whatever the Activity workspace filters or pauses;
  // a failure keeps the last snapshot.
  async function refreshMonitorFeed() {
    if (!monitorShown() || state.monitorFetchInFlight || !state.publicApi) return;
    state.monitorFetchInFlight = true;
    try {
      state.monitorEntries = await activity.fetchMonitorEntries((url, init) => fetch(url, init), state.publicApi);
      render();
    } catch (_) {
      // The last snapshot stays.
    } finally {
      state.monitorFetchInFlight = false;
    }
  }

  function toggleDetails() {
    const details = byId('monitorDetails');
    const button = byId('monitorDetailsButton');
    if (!details || !button) return;
    details.hidden = !details.hidden;
    button.setAttribute('aria-expanded', String(!details.hidden));
    render();
  }

  root.vellumoMonitor = Object.freeze({ render });
  root.refreshMonitorFeed = refreshMonitorFeed;

  const card = byId('liveMonitor');
  if (card) {
    card.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest('[data-action="toggle-monitor-details"]') : null;
      if (target) toggleDetails();
    });
  }
  pageTimers.every('monitorFeed', { period: FEED_PERIOD_MS, when: monitorShown, run: refreshMonitorFeed });
  pageTimers.every('monitorTick', {
    period: TICK_PERIOD_MS,
    when: monitorShown,
    run: () => {
      render();
      pollSlots();
    },
  });
  render();
})(globalThis);
