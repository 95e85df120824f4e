'use strict';

// The Discover models workspace: search the Hugging Face Hub for GGUF repositories, list one
// repository's quantizations with their sizes and native context lengths, and download one of
// them (every split file) with live progress, cancel and resume. The core does all network work
// behind the catalog commands; the page invokes, listens to "hf-download-progress" and renders.
// The access token typed here is read afresh for every command and never stored anywhere. The
// rules come first (exported under node), then the workspace.

(function huggingFaceScript() {
  const HUB_WEB_ROOT = 'https://huggingface.co';
  const EXAMPLE_REPO = 'Qwen/Qwen3-8B-GGUF';
  const GIB = 1073741824;
  const MIB = 1048576;
  const MEMORY_HEADROOM_BYTES = 2 * GIB;
  const VRAM_RESERVE_BYTES = 512 * MIB;
  const SLOW_AFTER_SECONDS = 15;
  const STATUS_POLL_MS = 1000;
  const REPO_PART = /^[A-Za-z0-9._-]+$/;

  const STAGES = {
    metadata: 'Checking repository metadata',
    preparing: 'Preparing download',
    connecting: 'Connecting to Hugging Face CDN',
    download: 'Downloading',
    waiting: 'Waiting for network data',
    retrying: 'Connection interrupted — retrying from saved bytes',
    verifying: 'Verifying GGUF files',
    complete: 'Download complete',
    error: 'Download failed',
    cancelled: 'Download cancelled',
  };

  const numberOr0 = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  const grouped = (n) => n.toLocaleString();

  function sizeText(bytes) {
    const n = numberOr0(bytes);
    if (n >= GIB) return `${(n / GIB).toFixed(2)} GiB`;
    return `${(n / MIB).toFixed(1)} MiB`;
  }

  const isPositiveContext = (value) => Number.isSafeInteger(value) && value > 0;

  function contextText(tokens) {
    if (!isPositiveContext(tokens)) return 'Unknown';
    const text = tokens % 1024 === 0 ? `${grouped(tokens / 1024)}K` : grouped(tokens);
    return `${text} tokens`;
  }

  // A repository id the page links to: one "/" between two parts of letters, digits, ".", "_"
  // and "-", neither part being "." or "..".
  function isValidRepoId(id) {
    if (typeof id !== 'string') return false;
    const parts = id.split('/');
    return parts.length === 2 && parts.every((part) => REPO_PART.test(part) && part !== '.' && part !== '..');
  }

  const repoPageUrl = (id) => `${HUB_WEB_ROOT}/${id}`;

  // The repository named by the search text ("owner/name" or its Hub address), or null.
  function repoFromInput(text) {
    let rest = String(text || '').trim();
    if (rest.startsWith(`${HUB_WEB_ROOT}/`)) rest = rest.slice(HUB_WEB_ROOT.length + 1);
    if (rest.endsWith('/')) rest = rest.slice(0, -1);
    return isValidRepoId(rest) ? rest : null;
  }

  // Multi-token-prediction weights: under a folder "MTP/" or a file named mtp-*.gguf / mtp_*.gguf.
  function isAuxiliaryVariant(variant) {
    const path = String((variant && variant.path) || '').toLowerCase();
    if (path.startsWith('mtp/') || path.includes('/mtp/')) return true;
    const name = path.slice(path.lastIndexOf('/') + 1);
    return (name.startsWith('mtp-') || name.startsWith('mtp_')) && name.endsWith('.gguf');
  }

  // The index of the variant preselected on browsing (Q4_K_M, else Q4_K_S, else the first main
  // one), or -1 when every variant is auxiliary.
  function preferredVariantIndex(variants) {
    const primary = variants.map((v, i) => ({ v, i })).filter(({ v }) => !isAuxiliaryVariant(v));
    const byQuant = (quant) => primary.find(({ v }) => v.quant === quant);
    const pick = byQuant('Q4_K_M') || byQuant('Q4_K_S') || primary[0];
    return pick ? pick.i : -1;
  }

  function freeMemoryBytes(hardware) {
    const h = hardware || {};
    return numberOr0(h.ramAvailableBytes) + Math.max(0, numberOr0(h.vramFreeBytes) - VRAM_RESERVE_BYTES);
  }

  function tooLargeForMemory(sizeBytes, hardware) {
    const free = freeMemoryBytes(hardware);
    return free > 0 && numberOr0(sizeBytes) + MEMORY_HEADROOM_BYTES > free;
  }

  // A variant row's context label: {text, title}. `probe` = {cached (bool), value, pending,
  // repoContext}.
  function contextLabel(probe) {
    if (probe.cached && isPositiveContext(probe.value)) {
      return { text: `Context: ${contextText(probe.value)}`, title: 'Native context from this GGUF file metadata; runtime context may be smaller.' };
    }
    if (probe.cached) return { text: 'Context: Unknown', title: 'This GGUF did not expose a readable context length.' };
    if (isPositiveContext(probe.repoContext)) {
      return {
        text: `Context: ~${contextText(probe.repoContext)}`,
        title: 'Repository estimate from another GGUF quantization. Select this variant to verify its own context.',
      };
    }
    return { text: probe.pending ? 'Context: checking…' : 'Context: Unknown', title: 'Native context could not be read from GGUF metadata.' };
  }

  function summaryText(repo, count, repoContext) {
    const sample = isPositiveContext(repoContext) ? ` · GGUF context ${contextText(repoContext)} (sample)` : '';
    return `${repo} · ${count} GGUF options${sample}`;
  }

  function searchResultDetail(result) {
    const gated = result.gated ? ' · Gated' : '';
    return `${grouped(numberOr0(result.downloads))} downloads · ${grouped(numberOr0(result.likes))} likes${gated}`;
  }

  const fileCount = (variant) => (Array.isArray(variant.files) ? variant.files.length : 0);

  function selectedText(variant) {
    const split = fileCount(variant) > 1 ? ` · ${fileCount(variant)} split files` : '';
    return `Selected ${variant.quant} · ${sizeText(variant.sizeBytes)}${split}. Click Download & select; then Load model to run.`;
  }

  function etaText(seconds) {
    if (seconds >= 3600) return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
    return `${Math.ceil(seconds / 60)}m`;
  }

  function stageText(status) {
    if (Object.prototype.hasOwnProperty.call(STAGES, status)) return STAGES[status];
    return typeof status === 'string' && status ? status : 'Working';
  }

  // The progress display of a report. `watch` = {lastBytes, lastMoveAt, now, file (the selected
  // variant's path)}; the answer carries the watch's new `lastBytes` and `lastMoveAt`.
  function progressView(report, watch) {
    const bytes = numberOr0(report.downloadedBytes);
    const total = numberOr0(report.totalBytes);
    const speed = numberOr0(report.speedBytesPerSecond);
    const percent = total > 0 ? Math.min(100, Math.floor((bytes / total) * 100)) : 0;
    const moved = bytes !== watch.lastBytes;
    const lastMoveAt = moved ? watch.now : watch.lastMoveAt;
    const stage = stageText(report.status);
    const idle = Math.floor((watch.now - lastMoveAt) / 1000);
    const slow = (report.status === 'download' || report.status === 'waiting') && idle >= SLOW_AFTER_SECONDS;
    const remaining = speed > 0 && total > bytes ? Math.ceil((total - bytes) / speed) : null;
    let details = total > 0 ? `${sizeText(bytes)} / ${sizeText(total)}` : stage;
    if (speed > 0) details += ` · ${sizeText(speed)}/s`;
    if (remaining !== null) details += ` · ETA ${etaText(remaining)}`;
    if (slow) details += ` · No new bytes for ${idle}s`;
    const file = (typeof report.file === 'string' && report.file) || watch.file || '';
    return { percent, fileLine: `${file} · ${stage}`, details, lastBytes: bytes, lastMoveAt };
  }

  // The token as sent: trimmed, null when empty.
  function tokenValue(text) {
    const token = String(text || '').trim();
    return token || null;
  }

  const rules = {
    sizeText,
    contextText,
    isValidRepoId,
    repoPageUrl,
    repoFromInput,
    isAuxiliaryVariant,
    preferredVariantIndex,
    freeMemoryBytes,
    tooLargeForMemory,
    contextLabel,
    summaryText,
    searchResultDetail,
    selectedText,
    etaText,
    stageText,
    progressView,
    tokenValue,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // -------------------------------------------------------------------------------------------
  // The workspace.

  // Module state; lives as long as the page. The status poll is the scheduler's task
  // "hfDownloadStatus", whose in-flight guard keeps one status call at a time.
  const hf = {
    repo: '',
    listing: null,
    variant: null,
    downloading: false,
    searching: false,
    lastBytes: 0,
    lastMoveAt: 0,
    repoContext: null,
    contextCache: new Map(),
    contextPending: new Set(),
    parts: null,
  };

  function button(className, text, title) {
    const el = textElement('button', className, text);
    el.type = 'button';
    if (title) el.title = title;
    return el;
  }

  function link(className, text, title, href) {
    const el = textElement('a', className, text);
    el.href = href;
    el.target = '_blank';
    el.rel = 'noopener noreferrer';
    if (title) el.title = title;
    return el;
  }

  function repoLink(id, title) {
    const el = link('hf-link', 'View on HF ↗', title, repoPageUrl(id));
    el.dataset.repo = id;
    return el;
  }

  function paneHead(step, title, hint) {
    const head = textElement('div', 'hf-pane-head');
    const titles = textElement('div');
    titles.append(textElement('p', 'eyebrow', step), textElement('h3', '', title));
    head.append(titles, textElement('span', 'hf-hint', hint));
    return head;
  }

  function buildHead() {
    const head = textElement('div', 'panel hf-head');
    const text = textElement('div');
    text.append(
      textElement('p', 'eyebrow', 'HUGGING FACE'),
      textElement('h2', '', 'Discover & download GGUF models'),
      textElement('p', 'panel-text', 'Search community repositories, choose a quantization, and download directly to Vellumo. Split GGUF files are included automatically.'),
    );
    head.append(text, link('secondary-button hf-explore', 'Explore Hugging Face ↗', '', `${HUB_WEB_ROOT}/models?library=gguf`));
    return head;
  }

  function buildSearch(p) {
    const bar = textElement('div', 'panel hf-search');
    p.query = textElement('input', 'hf-query');
    p.query.type = 'search';
    p.query.id = 'hfSearchInput';
    p.query.placeholder = 'Search models or enter owner/model-name';
    p.query.value = 'Qwen3.5';
    p.query.spellcheck = false;
    p.query.setAttribute('aria-label', 'Search models or enter owner/model-name');
    p.search = button('primary-button', 'Search');
    p.search.id = 'hfSearchButton';
    p.openRepo = button('secondary-button', 'Open repo', 'Browse a specific owner/model repository');
    p.openRepo.id = 'hfOpenRepoButton';
    const tokenField = textElement('label', 'field hf-token-field');
    const caption = textElement('span', 'field-label', 'HF read token ');
    caption.append(textElement('span', 'field-help', '(optional for gated models; not saved)'));
    p.token = textElement('input');
    p.token.id = 'hfTokenInput';
    p.token.type = 'password';
    p.token.autocomplete = 'off';
    p.token.spellcheck = false;
    p.token.placeholder = 'hf_… (public models require no token)';
    tokenField.append(caption, p.token);
    const row = textElement('div', 'hf-search-row');
    row.append(p.query, p.search, p.openRepo);
    bar.append(row, tokenField);
    return bar;
  }

  function buildResultsPane(p) {
    const pane = textElement('div', 'panel hf-pane');
    p.results = textElement('div', 'hf-list');
    p.results.id = 'hfResults';
    p.resultsEmpty = 'Search for a model to explore its GGUF repositories.';
    pane.append(paneHead('01 · DISCOVER', 'Repositories', 'Search results'), p.results);
    return pane;
  }

  function buildVariantsPane(p) {
    const pane = textElement('div', 'panel hf-pane');
    const summary = textElement('div', 'hf-summary');
    p.summary = textElement('span', 'hf-summary-text', '');
    p.summaryLink = link('hf-link', 'View on HF ↗', 'View selected repository on Hugging Face', HUB_WEB_ROOT);
    p.summaryLink.hidden = true;
    summary.append(p.summary, p.summaryLink);
    p.variants = textElement('div', 'hf-list');
    p.variants.id = 'hfVariants';
    p.variantsEmpty = 'Choose a repository to see available GGUF file sizes.';
    pane.append(paneHead('02 · SELECT', 'Quantizations', 'Choose a size'), summary, p.variants);
    return pane;
  }

  function buildDownload(p) {
    const box = textElement('div', 'panel hf-download');
    const folderRow = textElement('div', 'hf-folder-row');
    const folderText = textElement('div', 'hf-folder-text');
    p.folder = textElement('span', 'hf-folder', 'Checking download folder…');
    p.folder.id = 'hfFolderText';
    folderText.append(textElement('span', 'field-label', 'Save GGUF files to'), p.folder);
    p.changeFolder = button('secondary-button', 'Change folder');
    p.cancel = button('secondary-button', 'Cancel download');
    p.cancel.hidden = true;
    p.download = button('primary-button', 'Download & select');
    p.download.disabled = true;
    folderRow.append(folderText, p.changeFolder, p.cancel, p.download);
    p.progress = textElement('div', 'hf-progress');
    p.progress.hidden = true;
    const line = textElement('div', 'hf-progress-head');
    p.progressFile = textElement('span', 'hf-progress-file', 'Preparing…');
    p.progressPercent = textElement('span', 'hf-progress-percent', '0%');
    line.append(p.progressFile, p.progressPercent);
    const track = textElement('div', 'progress-track');
    p.progressBar = textElement('div', 'progress-bar');
    track.append(p.progressBar);
    p.progressDetails = textElement('p', 'hf-progress-details', '');
    p.progress.append(line, track, p.progressDetails);
    p.status = textElement('p', 'hf-status', 'Choose a GGUF repository to browse available sizes and quantizations.');
    p.status.id = 'hfStatus';
    p.status.setAttribute('role', 'status');
    box.append(folderRow, p.progress, p.status);
    return box;
  }

  function buildWorkspace(section) {
    const p = {};
    const panes = textElement('div', 'hf-panes');
    panes.append(buildResultsPane(p), buildVariantsPane(p));
    const layout = textElement('div', 'hf-layout');
    layout.append(buildHead(), buildSearch(p), panes, buildDownload(p));
    section.append(layout);
    showEmpty(p.results, p.resultsEmpty);
    showEmpty(p.variants, p.variantsEmpty);
    return p;
  }

  function showEmpty(list, text) {
    list.replaceChildren(textElement('p', 'hf-empty', text));
  }

  function setStatusText(text, error) {
    hf.parts.status.textContent = text;
    hf.parts.status.classList.toggle('hf-error', Boolean(error));
  }

  const showError = (text) => setStatusText(text, true);
  const token = () => tokenValue(hf.parts.token.value);

  function setBusy(busy) {
    const p = hf.parts;
    hf.downloading = busy;
    p.search.disabled = busy || hf.searching;
    p.openRepo.disabled = busy;
    p.changeFolder.disabled = busy;
    p.cancel.hidden = !busy;
    p.download.disabled = busy || !hf.variant;
  }

  // ---- search

  function resultRow(result) {
    const row = textElement('div', 'hf-row');
    const text = textElement('div', 'hf-row-text');
    text.append(textElement('strong', 'hf-row-title', result.id), textElement('span', 'hf-row-detail', searchResultDetail(result)));
    const actions = textElement('div', 'hf-row-actions');
    if (isValidRepoId(result.id)) actions.append(repoLink(result.id, 'View model card, details, and files on Hugging Face'));
    const browseButton = button('secondary-button small-button', 'Browse GGUF');
    browseButton.addEventListener('click', () => browse(result.id));
    actions.append(browseButton);
    row.append(text, actions);
    return row;
  }

  async function search() {
    const p = hf.parts;
    const query = p.query.value.trim();
    if (!query) {
      showError('Enter a model name.');
      return;
    }
    showEmpty(p.results, p.resultsEmpty);
    setStatusText('Searching Hugging Face GGUF repositories…');
    hf.searching = true;
    p.search.disabled = true;
    try {
      const found = await invoke('hf_search_models', { query, token: token() });
      const list = Array.isArray(found) ? found : [];
      if (list.length) p.results.replaceChildren(...list.map(resultRow));
      if (list.length) setStatusText(`Found ${list.length} repositories. Click Browse GGUF to choose a quantization.`);
      else showError('No models found. Try a different search or enter a complete owner/repo ID.');
    } catch (error) {
      showError(`Search failed: ${errorText(error)}`);
    } finally {
      hf.searching = false;
      p.search.disabled = hf.downloading;
    }
  }

  function openRepo() {
    const repo = repoFromInput(hf.parts.query.value);
    if (repo) browse(repo);
    else showError(`Enter a repo such as ${EXAMPLE_REPO}.`);
  }

  // ---- browse and select

  function resetListing(repo) {
    const p = hf.parts;
    hf.repo = repo;
    hf.listing = null;
    hf.variant = null;
    hf.repoContext = null;
    hf.contextCache = new Map();
    hf.contextPending = new Set();
    p.summaryLink.hidden = !isValidRepoId(repo);
    if (isValidRepoId(repo)) {
      p.summaryLink.href = repoPageUrl(repo);
      p.summaryLink.dataset.repo = repo;
    }
    p.summary.textContent = `Checking ${repo}…`;
    p.variants.replaceChildren();
    p.download.disabled = true;
  }

  async function browse(repo) {
    if (hf.downloading) return;
    resetListing(repo);
    setStatusText('Reading repository GGUF files and quantization sizes…');
    try {
      const listing = await invoke('hf_list_ggufs', { repo, token: token() });
      if (hf.repo !== repo) return;
      const variants = listing && Array.isArray(listing.variants) ? listing.variants : [];
      if (!variants.length) {
        showError('No complete GGUF bundles found in this repository.');
        return;
      }
      hf.listing = listing;
      hf.parts.summary.textContent = summaryText(repo, variants.length, null);
      hf.parts.variants.replaceChildren(...variants.map(variantRow));
      const preferred = preferredVariantIndex(variants);
      if (preferred < 0) {
        showError('Only auxiliary MTP files were found. They cannot run alone; choose a repository with a main GGUF model.');
        return;
      }
      selectVariant(preferred);
    } catch (error) {
      if (hf.repo === repo) showError(`Cannot browse ${repo}: ${errorText(error)}`);
    }
  }

  function variantRow(variant, index) {
    const row = button('hf-variant');
    row.dataset.index = String(index);
    row.append(textElement('strong', 'hf-quant', variant.quant || 'GGUF'), textElement('span', 'hf-path', variant.path));
    if (isAuxiliaryVariant(variant)) {
      row.append(textElement('span', 'hf-warning', 'MTP auxiliary only — cannot load as the primary model'));
      row.title = 'Download a primary GGUF outside the MTP/ folder for Hermes inference.';
    }
    const files = fileCount(variant);
    const facts = textElement('span', 'hf-facts');
    facts.append(
      textElement('span', 'hf-size', sizeText(variant.sizeBytes)),
      textElement('span', 'hf-context', 'Context: Unknown'),
      textElement('span', 'hf-files', files > 1 ? `${files} shards` : '1 file'),
    );
    row.append(facts);
    if (tooLargeForMemory(variant.sizeBytes, state.hardware)) {
      row.append(textElement('span', 'hf-warning', 'Too large for currently available memory'));
    }
    row.addEventListener('click', () => selectVariant(index));
    return row;
  }

  function selectVariant(index) {
    const variant = hf.listing && hf.listing.variants[index];
    if (!variant) return;
    if (isAuxiliaryVariant(variant)) {
      showError('This is an MTP auxiliary GGUF, not a standalone chat model. Choose the main GGUF outside the MTP/ folder.');
      return;
    }
    hf.variant = variant;
    for (const row of hf.parts.variants.querySelectorAll('.hf-variant')) {
      const selected = row.dataset.index === String(index);
      row.classList.toggle('is-selected', selected);
      row.setAttribute('aria-pressed', String(selected));
    }
    hf.parts.download.disabled = hf.downloading;
    probeContext(variant);
    setStatusText(selectedText(variant));
  }

  // ---- context probes

  function renderContextLabels() {
    const listing = hf.listing;
    if (!listing) return;
    hf.parts.variants.querySelectorAll('.hf-variant').forEach((row) => {
      const path = listing.variants[Number(row.dataset.index)].path;
      const label = contextLabel({
        cached: hf.contextCache.has(path),
        value: hf.contextCache.get(path),
        pending: hf.contextPending.has(path),
        repoContext: hf.repoContext,
      });
      const el = row.querySelector('.hf-context');
      el.textContent = label.text;
      el.title = label.title;
    });
    hf.parts.summary.textContent = summaryText(listing.repo || hf.repo, listing.variants.length, hf.repoContext);
  }

  async function probeContext(variant) {
    const listing = hf.listing;
    const path = variant.path;
    if (!listing || hf.contextCache.has(path) || hf.contextPending.has(path)) return;
    const pending = hf.contextPending;
    pending.add(path);
    renderContextLabels();
    let value = null;
    try {
      value = await invoke('hf_get_gguf_context', { repo: listing.repo, revision: listing.revision, filename: path, token: token() });
    } catch (error) {
      console.warn('Cannot inspect GGUF native context:', errorText(error));
    }
    pending.delete(path);
    if (hf.listing !== listing) return;
    const known = isPositiveContext(value);
    hf.contextCache.set(path, known ? value : null);
    if (known) hf.repoContext = value;
    renderContextLabels();
  }

  // ---- download

  function showProgress(report) {
    if (!report || !hf.downloading) return;
    const view = progressView(report, {
      lastBytes: hf.lastBytes,
      lastMoveAt: hf.lastMoveAt,
      now: Date.now(),
      file: hf.variant && hf.variant.path,
    });
    hf.lastBytes = view.lastBytes;
    hf.lastMoveAt = view.lastMoveAt;
    fillProgress(view.fileLine, view.percent, view.details);
  }

  function fillProgress(fileLine, percent, details) {
    const p = hf.parts;
    p.progress.hidden = false;
    if (fileLine !== null) p.progressFile.textContent = fileLine;
    p.progressPercent.textContent = `${percent}%`;
    p.progressBar.style.width = `${percent}%`;
    if (details !== null) p.progressDetails.textContent = details;
  }

  async function pollStatus() {
    try {
      showProgress(await invoke('hf_get_download_status'));
    } catch (error) {
      console.warn('HF status polling failed:', errorText(error));
    }
  }

  function adoptDownloadedModel(model) {
    state.selectedModelPath = model.path;
    state.selectedModelName = model.name;
    state.selectedModelSize = numberOr0(model.sizeBytes);
    state.modelId = model.name;
    state.modelLoaded = false;
    state.backendMode = 'local';
    state.backendBaseUrl = state.internalLlamaBase;
    renderModelCard();
    const field = byId('backendModelInput');
    if (field) field.value = state.modelId;
    renderBackendMode();
    updateLoadAction();
    persistSettings();
    previewRuntimePlan();
  }

  async function download() {
    const variant = hf.variant;
    if (!hf.repo || !variant || hf.downloading) return;
    if (!state.hfDownloadFolder) {
      showError('Choose a download folder first.');
      return;
    }
    setBusy(true);
    hf.lastBytes = 0;
    hf.lastMoveAt = Date.now();
    pageTimers.every('hfDownloadStatus', { period: STATUS_POLL_MS, when: () => hf.downloading, run: pollStatus });
    fillProgress(variant.path, 0, `${sizeText(variant.sizeBytes)} total`);
    setStatusText('Downloading. Cancel or interruption leaves partial files for resume.');
    try {
      const model = await invoke('hf_download_gguf', { repo: hf.repo, filename: variant.path, folder: state.hfDownloadFolder, token: token() });
      adoptDownloadedModel(model);
      setStatusText(`Downloaded and selected: ${model.name}. Open the Models workspace to start inference.`);
      fillProgress(null, 100, null);
      showPage('modelsSection');
    } catch (error) {
      // An error text that ends its own sentence is not given a second full stop.
      showError(`Download: ${withFullStop(errorText(error))} Click Download again to resume.`);
    } finally {
      pageTimers.cancel('hfDownloadStatus');
      setBusy(false);
    }
  }

  async function cancelDownload() {
    try {
      await invoke('hf_cancel_download');
      setStatusText('Cancelling download…');
    } catch (error) {
      showError(errorText(error));
    }
  }

  function showFolder() {
    hf.parts.folder.textContent = state.hfDownloadFolder;
  }

  async function changeFolder() {
    try {
      const folder = await invoke('hf_choose_folder');
      if (!folder) return;
      state.hfDownloadFolder = folder;
      showFolder();
      persistSettings();
    } catch (error) {
      showError(`Cannot choose download folder: ${errorText(error)}`);
    }
  }

  // Inside the shell a repository link opens in the system browser; in a plain browser it is
  // followed as it stands.
  async function onRepoLink(event) {
    const anchor = event.target instanceof Element ? event.target.closest('a[data-repo]') : null;
    if (!anchor || !shellBridge()) return;
    event.preventDefault();
    try {
      await invoke('hf_open_repo_page', { repo: anchor.dataset.repo });
    } catch (error) {
      showError(`Cannot open Hugging Face: ${errorText(error)}`);
    }
  }

  function wire(section) {
    const p = hf.parts;
    p.search.addEventListener('click', search);
    p.query.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        if (!p.search.disabled) search();
      }
    });
    p.openRepo.addEventListener('click', openRepo);
    p.download.addEventListener('click', download);
    p.cancel.addEventListener('click', cancelDownload);
    p.changeFolder.addEventListener('click', changeFolder);
    section.addEventListener('click', onRepoLink);
  }

  async function initializeFolder() {
    try {
      if (!state.hfDownloadFolder) state.hfDownloadFolder = await invoke('hf_default_folder');
      showFolder();
    } catch (error) {
      showError(`Cannot initialize Hugging Face: ${errorText(error)}`);
    }
  }

  async function subscribeProgress() {
    if (!canListen()) return;
    try {
      await listen('hf-download-progress', showProgress);
    } catch (error) {
      console.warn('HF events unavailable; using status polling:', errorText(error));
    }
  }

  function start() {
    const section = byId('hubSection');
    if (!section) return;
    hf.parts = buildWorkspace(section);
    wire(section);
    initializeFolder();
    subscribeProgress();
  }

  start();
})();
