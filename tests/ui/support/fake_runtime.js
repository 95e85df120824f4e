'use strict';
// Answers of the core's commands as the page reads them, for the fake shell's tables.

const PUBLIC_API = 'http://127.0.0.1:11435/v1';
const INTERNAL_LLAMA = 'http://127.0.0.1:11436/v1';

// get_runtime_info's answer: a local Tandrel² route with nothing loaded, changed by `extra`
// (a `backend` in `extra` is merged into the default one).
function runtimeInfo(extra = {}) {
  const backend = Object.assign(
    { mode: 'tandrel2', baseUrl: INTERNAL_LLAMA, apiKey: '', model: 'local-model', llamaServerPath: '' },
    extra.backend,
  );
  return Object.assign(
    {
      publicApiBase: PUBLIC_API,
      internalLlamaBase: INTERNAL_LLAMA,
      selectedModel: null,
      runningModel: null,
      llamaServerFound: true,
      contextWindow: 65536,
      modelRunning: false,
      modelReady: false,
      modelLoadActive: false,
      runtimePlan: null,
      engineLogPath: null,
      appVersion: '0.7.34',
      engineName: 'llama.cpp',
      buildRevision: null,
      lastEventMs: null,
    },
    extra,
    { backend },
  );
}

// A fake shell spec for a core that answers the version and the runtime info; `info` changes the
// runtime info, `spec` adds answers, errors and holds.
function coreShell(info = {}, spec = {}) {
  return {
    answers: Object.assign(
      { get_app_version: { appVersion: '0.7.34', buildRevision: null }, get_runtime_info: runtimeInfo(info) },
      spec.answers,
    ),
    errors: spec.errors || {},
    hold: spec.hold || [],
    listen: spec.listen,
  };
}

const SETTINGS_KEY = 'vellumo.settings.v2';

// Local storage holding a settings record of the current version with the given values; by
// default auto-start is off, so a selected model waits for the Load button.
function settingsStorage(record = { autoStartModel: false }) {
  return { [SETTINGS_KEY]: JSON.stringify(Object.assign({ settingsVersion: 3 }, record)) };
}

module.exports = { runtimeInfo, coreShell, settingsStorage, SETTINGS_KEY, PUBLIC_API, INTERNAL_LLAMA };
