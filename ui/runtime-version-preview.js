'use strict';

// The versioned-runtime Lab card of Runtime & performance: a pasted candidate manifest checked
// by the core, the pinned llama.cpp v1.1.0 Lab build inspected, staged as a preview, its
// activation checked as a dry run, and a staged preview cancelled. Nothing here installs, starts
// or activates a runtime: every answer of the core must say so, and an answer that does not is
// refused. The card ships hidden; its script binds it all the same. The rules come first
// (exported under node), then the card.

(function runtimeVersionPreviewScript() {
  const ACTIVE_ID = 'production-unmodified';
  const LAB_CANDIDATE_ID = 'llama_cpp_v1_1_0_sm60_lab';
  const INVALID_MANIFEST = 'Invalid or already-active candidate manifest';
  const ID_PATTERN = /^[A-Za-z0-9_-]+$/;
  const SHA256_PATTERN = /^[0-9A-Fa-f]{64}$/;

  const nonEmptyText = (value) => typeof value === 'string' && value.length > 0;

  function validManifest(m) {
    return Boolean(m) && typeof m === 'object' &&
      m.schema === 1 &&
      typeof m.id === 'string' && ID_PATTERN.test(m.id) && m.id !== ACTIVE_ID &&
      nonEmptyText(m.build_version) &&
      typeof m.sha256 === 'string' && SHA256_PATTERN.test(m.sha256) &&
      m.backend === 'CUDA' &&
      Number.isInteger(m.sm) && m.sm >= 1;
  }

  // The preview record of a pasted manifest; throws the parser's error for text that is not
  // JSON and INVALID_MANIFEST for a manifest that breaks a rule.
  function previewRecord(text) {
    const manifest = JSON.parse(text);
    if (!validManifest(manifest)) throw new Error(INVALID_MANIFEST);
    return {
      active: ACTIVE_ID,
      candidate: manifest.id,
      backend: manifest.backend,
      sm: manifest.sm,
      version: manifest.build_version,
      verified: false,
      mode: 'preview-only',
    };
  }

  const inactive = (answer) => answer.ready_to_launch === false && answer.approved_for_activation === false;

  function inspectText(answer) {
    const a = answer || {};
    if (a.status !== 'verified_preview' || !inactive(a)) throw new Error('Native preview returned an unsafe activation state');
    const args = Array.isArray(a.cli_args) ? a.cli_args.join(' ') : '';
    return `Verified: ${a.candidate_id} ${a.build_version}. CLI preview: ${args}. Not installed, started, or activated.`;
  }

  function preflightText(answer) {
    const a = answer || {};
    if (a.candidate_id !== LAB_CANDIDATE_ID || a.dry_run_only !== true || !inactive(a)) {
      throw new Error('Unsafe Lab preflight receipt; no activation allowed');
    }
    if (a.status === 'blocked') return `Lab activation blocked: ${a.reason}. Production unchanged; no model was loaded.`;
    if (a.status === 'eligible') {
      return 'Lab preflight eligible. Separate real-model-load approval is still required. No model was loaded and Production is unchanged.';
    }
    throw new Error('Unknown Lab preflight status');
  }

  function stageText(answer) {
    const a = answer || {};
    if (!inactive(a) || !nonEmptyText(a.candidate_id) || !nonEmptyText(a.active_id)) throw new Error('Unsafe native stage receipt');
    return `Staged preview: ${a.candidate_id} (active remains ${a.active_id}). No launch or activation.`;
  }

  function checkCancelReceipt(answer) {
    if (!answer || answer.approved_for_activation !== false) throw new Error('Native cancel returned unsafe state');
  }

  // An error's message, else its text.
  function messageOf(error) {
    if (error && typeof error.message === 'string' && error.message) return error.message;
    return String(error);
  }

  const rules = { ACTIVE_ID, previewRecord, inspectText, preflightText, stageText, checkCancelReceipt, messageOf };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // -------------------------------------------------------------------------------------------
  // The card.

  // Two counters: a preview or stage answered after a newer one (or a cancel) is stale.
  const lab = { previewTicket: 0, stageTicket: 0, preview: null };

  // A Lab command through the bridge; fails with `missing` without one.
  function labCall(command, args, missing) {
    const shell = shellBridge();
    if (!shell) return Promise.reject(new Error(missing));
    return Promise.resolve().then(() => shell.invoke(command, args || {}));
  }

  const labCommand = (command) => labCall(command, {}, 'Native Lab command unavailable');
  const el = (id) => document.getElementById(id);
  const setLabStatus = (text) => {
    el('runtimeLabStatus').textContent = text;
  };
  const setPreviewStatus = (text) => {
    el('runtimeCandidateStatus').textContent = text;
  };

  async function previewCandidate(event) {
    event.preventDefault();
    const ticket = ++lab.previewTicket;
    try {
      const text = el('runtimeCandidateManifest').value;
      lab.preview = previewRecord(text);
      setPreviewStatus('Native SHA256 preflight in progress. No activation.');
      const answer = await labCall('verify_runtime_candidate', { manifestJson: text }, 'Native verification unavailable');
      if (ticket !== lab.previewTicket) return;
      setPreviewStatus(`${answer} Preview only; runtime unchanged.`);
    } catch (error) {
      if (ticket !== lab.previewTicket) return;
      lab.preview = null;
      setPreviewStatus(`Blocked: ${messageOf(error)}`);
    }
  }

  // Runs one Lab button's check with the button disabled meanwhile.
  async function withButton(button, step) {
    button.disabled = true;
    try {
      await step();
    } finally {
      button.disabled = false;
    }
  }

  function inspect(button) {
    return withButton(button, async () => {
      setLabStatus('Verifying pinned Lab binary SHA256 and CLI capabilities...');
      try {
        setLabStatus(inspectText(await labCommand('inspect_pinned_v110_lab_candidate')));
      } catch (error) {
        setLabStatus(`Blocked: ${messageOf(error)}. Production unchanged.`);
      }
    });
  }

  function preflight(button) {
    return withButton(button, async () => {
      setLabStatus('Checking pinned Lab hash, host RAM/VRAM, P100 temperature and Production idle queue... No model launch.');
      try {
        setLabStatus(preflightText(await labCommand('preflight_pinned_v110_lab_activation')));
      } catch (error) {
        setLabStatus(`Lab preflight unavailable: ${messageOf(error)}. No model launch; Production unchanged.`);
      }
    });
  }

  function stage(button) {
    const ticket = ++lab.stageTicket;
    return withButton(button, async () => {
      setLabStatus('Native SHA256 verification and staged preview in progress...');
      try {
        const answer = await labCommand('stage_pinned_v110_lab_preview');
        if (ticket !== lab.stageTicket) {
          labCommand('cancel_pinned_v110_lab_preview').catch(() => {});
          return;
        }
        setLabStatus(stageText(answer));
      } catch (error) {
        if (ticket === lab.stageTicket) setLabStatus(`Stage blocked: ${messageOf(error)}`);
      }
    });
  }

  async function cancelPreview() {
    lab.previewTicket += 1;
    lab.stageTicket += 1;
    if (lab.preview) lab.preview = Object.assign({}, lab.preview, { candidate: null });
    el('runtimeCandidateManifest').value = '';
    setPreviewStatus('Canceled. Production runtime unchanged.');
    if (!shellBridge()) {
      setLabStatus('Local preview canceled; no native session was running.');
      return;
    }
    try {
      checkCancelReceipt(await labCommand('cancel_pinned_v110_lab_preview'));
      setLabStatus('Native staged preview canceled. Runtime unchanged.');
    } catch (error) {
      setLabStatus(`Native cancel failed: ${messageOf(error)}`);
    }
  }

  function bindButton(id, action) {
    const button = el(id);
    if (button) button.addEventListener('click', () => action(button));
  }

  function start() {
    const form = el('runtimeCandidateForm');
    const cancel = el('runtimeCandidateCancel');
    if (!form || !el('runtimeCandidateManifest') || !el('runtimeCandidateStatus') || !cancel) return;
    form.addEventListener('submit', previewCandidate);
    cancel.addEventListener('click', cancelPreview);
    bindButton('runtimeLabInspect', inspect);
    bindButton('runtimeLabStage', stage);
    bindButton('runtimeLabPreflight', preflight);
  }

  start();
})();
