'use strict';

// The Moktal candidate card of Runtime & performance: whether the "Inkling" candidate's downloads
// (its weights and the CUDA 12.9 runtime archive) are on disk, a preview of a chosen model file, a
// snapshot of host and GPU resources, the candidate's load (normal or long context) and unload,
// and whether the last used model loads at start-up. Every check is advisory: an answer of the
// core that does not state that activation is not allowed is refused. No timers: opening the card
// runs the downloads check and reads the auto-load setting. The rules come first (exported under
// node), then the card. Publishes nothing.

(function moktalCandidateScript() {
  const ARTIFACT_STATES = ['not_materialized', 'partial', 'size_matches_unverified', 'size_mismatch'];
  const PREVIEW_FORMATS = ['GGUF', 'Moktal'];
  const LOAD_CONFIRMATION = 'Load the Inkling candidate? The current model will be unloaded first.';
  const NO_BRIDGE = 'Native preview unavailable';

  const known = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0;

  function sizeText(bytes) {
    return known(bytes) ? `${(bytes / 1e9).toFixed(2)} GB` : 'Unknown';
  }

  function gibText(bytes) {
    return known(bytes) ? `${(bytes / 2 ** 30).toFixed(1)} GiB` : 'Unknown';
  }

  function artifactText(item) {
    const expected = item && item.expectedBytes;
    if (!Number.isSafeInteger(expected) || expected <= 0) throw new Error('Invalid artifact status');
    const total = sizeText(expected);
    const observed = item.observedBytes;
    switch (item.state) {
      case 'not_materialized':
        return `Not materialized · ${total} expected · transfer progress unknown`;
      case 'partial':
        if (!known(observed) || observed === 0) return `File opened · ${total} expected · transfer progress unknown`;
        return `${sizeText(observed)} / ${total} · ${Math.floor((100 * observed) / expected)}% on disk`;
      case 'size_matches_unverified':
        return `${total} · file size matches; hash not verified here`;
      case 'size_mismatch':
        return `Size mismatch · ${sizeText(observed)} / ${total}`;
      default:
        throw new Error('Unknown artifact state');
    }
  }

  // The shown name: without its ".moktal" and ".gguf" endings, in either order.
  function artifactName(name) {
    const text = typeof name === 'string' && name !== '' ? name : 'Model weights';
    return text.replace(/\.moktal$/i, '').replace(/\.gguf$/i, '').replace(/\.moktal$/i, '');
  }

  function isArtifact(item) {
    return Boolean(item) && typeof item === 'object' && ARTIFACT_STATES.includes(item.state);
  }

  // The rows and status of a downloads report; throws on a report that breaks its rules.
  function downloadsView(report) {
    const r = report && typeof report === 'object' ? report : {};
    const valid = r.activationAllowed === false && r.qualification === 'not_qualified' && Array.isArray(r.artifacts) &&
      r.artifacts.length >= 1 && r.artifacts.every(isArtifact) && isArtifact(r.runtimeArchive) &&
      typeof r.runtimeStagingMarker === 'boolean';
    if (!valid) throw new Error('Unexpected candidate receipt');
    const rows = r.artifacts.map((item) => ({ name: artifactName(item.name), text: artifactText(item) }));
    rows.push({ name: 'CUDA 12.9 runtime', text: artifactText(r.runtimeArchive) });
    const status = 'Not qualified · active engine unchanged' + (r.runtimeStagingMarker ? ' · staging marker present' : '');
    return { rows, status };
  }

  // The preview line of a chosen file, or null when the dialog was cancelled.
  function previewText(preview) {
    if (preview === null) return null;
    const p = preview && typeof preview === 'object' ? preview : {};
    const valid = p.activationAllowed === false && p.qualification === 'extension_only' &&
      PREVIEW_FORMATS.includes(p.format) && typeof p.name === 'string';
    if (!valid) throw new Error('Unexpected model preview');
    return `${p.name} · ${p.format} · ${sizeText(p.bytes)} · extension only, not loaded`;
  }

  function resourcesText(snapshot) {
    const s = snapshot && typeof snapshot === 'object' ? snapshot : {};
    const valid = s.activationAllowed === false && s.advisoryOnly === true && Array.isArray(s.blockers) &&
      s.blockers.every((b) => typeof b === 'string') && typeof s.nvme === 'boolean' && typeof s.queueIdle === 'boolean';
    if (!valid) throw new Error('Unexpected resource receipt');
    const temperature = typeof s.temperatureC === 'number' && Number.isFinite(s.temperatureC) ? `${s.temperatureC} °C` : 'Unknown';
    const blockers = s.blockers.length
      ? `Blockers: ${s.blockers.join(', ')}`
      : 'No pilot-floor blockers; still not launch approval.';
    return `RAM ${gibText(s.freeRamBytes)} free · P100 VRAM ${gibText(s.freeVramBytes)} free · ${temperature} · NVMe ` +
      `${s.nvme ? 'confirmed' : 'unconfirmed'} · disk ${gibText(s.freeDiskBytes)} free · queue ` +
      `${s.queueIdle ? 'idle snapshot' : 'busy'}. Advisory only. ${blockers}`;
  }

  function loadedText(answer) {
    if (!answer || answer.status !== 'loaded' || typeof answer.modelId !== 'string') throw new Error('Unexpected load receipt');
    return `Inkling candidate loaded · ${answer.modelId} · port ${answer.port} · context ${answer.context}`;
  }

  function unloadedText(answer) {
    if (!answer || answer.status !== 'unloaded') throw new Error('Unexpected unload receipt');
    return answer.wasCandidate === true
      ? 'Candidate unloaded. Press your usual Load to restore the previous model.'
      : 'No candidate was loaded; active engine unchanged.';
  }

  function autoloadText(enabled) {
    return enabled
      ? 'Auto-load on start: on (last used model will load at boot).'
      : 'Auto-load on start: off (app will open with no model loaded).';
  }

  const rules = { sizeText, gibText, artifactText, artifactName, downloadsView, previewText, resourcesText, loadedText,
    unloadedText, autoloadText };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // ----- The card ----------------------------------------------------------------------------

  const card = byId('moktalCandidatePanel');
  if (!card) return;
  const LOADS = {
    moktalLoadButton: {
      command: 'load_moktal_candidate',
      busy: 'Loading Inkling candidate… (unloads the current model first; may take a minute)',
    },
    moktalLoadLongButton: {
      command: 'load_moktal_candidate_long',
      busy: 'Loading Inkling in long mode (131072 context, host experts; slower but fits long sessions)…',
    },
  };
  const checks = { downloads: false };

  function call(command, args) {
    return shellBridge() ? invoke(command, args) : Promise.reject(new Error(NO_BRIDGE));
  }

  function showLine(id, text) {
    const line = byId(id);
    if (!line) return;
    line.hidden = false;
    line.textContent = text;
  }

  // Runs `work` with the button disabled; the button is enabled again whatever happens.
  async function withButton(id, work) {
    const button = byId(id);
    if (button) button.disabled = true;
    try {
      await work();
    } finally {
      if (button) button.disabled = false;
    }
  }

  function showArtifacts(rows) {
    const list = byId('moktalArtifacts');
    list.replaceChildren(...rows.map((row) => {
      const item = document.createElement('li');
      const name = document.createElement('strong');
      name.textContent = row.name;
      item.append(name, document.createTextNode(' · ' + row.text));
      return item;
    }));
    list.hidden = rows.length === 0;
  }

  async function checkDownloads() {
    if (checks.downloads) return;
    checks.downloads = true;
    await withButton('moktalDownloadsButton', async () => {
      try {
        const view = downloadsView(await call('inspect_moktal_downloads'));
        showArtifacts(view.rows);
        setText('moktalStatus', view.status);
      } catch (error) {
        showArtifacts([]);
        setText('moktalStatus', 'Candidate status unavailable: ' + errorText(error));
      }
    });
    checks.downloads = false;
  }

  function inspectModelFile() {
    return withButton('moktalPreviewButton', async () => {
      try {
        const text = previewText(await call('preview_moktal_model_file'));
        if (text !== null) showLine('moktalPreview', text);
      } catch (error) {
        showLine('moktalPreview', 'Preview unavailable: ' + errorText(error));
      }
    });
  }

  // One command of a button: `busy` on the line while it runs, then the answer's text or the
  // failure after `failure`.
  function reportCommand(lineId, buttonId, { busy, command, textOf, failure }) {
    return withButton(buttonId, async () => {
      showLine(lineId, busy);
      try {
        showLine(lineId, textOf(await call(command)));
      } catch (error) {
        showLine(lineId, failure + errorText(error));
      }
    });
  }

  function checkResources() {
    return reportCommand('moktalResources', 'moktalResourcesButton', {
      busy: 'Reading current host and GPU resources…',
      command: 'inspect_moktal_resources',
      textOf: resourcesText,
      failure: 'Resource snapshot unavailable: ',
    });
  }

  function loadCandidate(id) {
    if (!window.confirm(LOAD_CONFIRMATION)) return undefined;
    return reportCommand('moktalLoadStatus', id, Object.assign({ textOf: loadedText, failure: 'Load failed: ' }, LOADS[id]));
  }

  function unloadCandidate() {
    return reportCommand('moktalLoadStatus', 'moktalUnloadButton', {
      busy: 'Unloading candidate…',
      command: 'unload_moktal_candidate',
      textOf: unloadedText,
      failure: 'Unload failed: ',
    });
  }

  async function setAutoload(box) {
    try {
      const answer = await call('set_autoload_saved_model', { enabled: box.checked });
      box.checked = Boolean(answer && answer.enabled === true);
      showLine('moktalLoadStatus', autoloadText(box.checked));
    } catch (error) {
      showLine('moktalLoadStatus', 'Auto-load setting unavailable: ' + errorText(error));
    }
  }

  // A failed read leaves the markup's default: start-up follows the core's stored setting.
  async function readAutoload() {
    try {
      const answer = await call('get_autoload_saved_model');
      if (answer && typeof answer.enabled === 'boolean') byId('moktalAutoloadInput').checked = answer.enabled;
    } catch (_) {
      // The box keeps its default.
    }
  }

  const ACTIONS = {
    moktalDownloadsButton: checkDownloads,
    moktalPreviewButton: inspectModelFile,
    moktalResourcesButton: checkResources,
    moktalLoadButton: () => loadCandidate('moktalLoadButton'),
    moktalLoadLongButton: () => loadCandidate('moktalLoadLongButton'),
    moktalUnloadButton: unloadCandidate,
  };

  card.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    const action = button && !button.disabled && ACTIONS[button.id];
    if (action) action();
  });
  card.addEventListener('change', (event) => {
    if (event.target.id === 'moktalAutoloadInput') setAutoload(event.target);
  });
  card.addEventListener('toggle', () => {
    if (!card.open) return;
    checkDownloads();
    readAutoload();
  });
})();
