'use strict';

// The user's side of self-update: the sidebar's "Check for updates" and a floating banner that
// mirrors the core's `AppUpdateStatus` records (checking, available, downloading, ready,
// installing, up to date, error) and offers the two explicit actions, check and install. The core
// checks, downloads, verifies and installs; the page only shows statuses and sends the two
// commands. Background checks stay silent unless they find an update. Only in the desktop window:
// with `__VELLUMO_HEADLESS__` set, without the command bridge or without the button the script
// does nothing. The rules come first (exported under node), then the banner.

(function windowsUpdateScript(root) {
  const UP_TO_DATE_HIDE_MS = 6000;
  const NOTES_LIMIT = 320;
  const NOTES_CUT = 317;
  const MIB = 1048576;
  const KIB = 1024;

  function byteText(bytes) {
    if (typeof bytes !== 'number' || !(bytes > 0)) return '0 B';
    if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
    if (bytes >= KIB) return `${Math.round(bytes / KIB)} KB`;
    return `${bytes} B`;
  }

  const numberOr0 = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  const clampPercent = (value) => Math.max(0, Math.min(100, value));

  // The progress block of a download: bar width in percent and its text.
  function progressView(status) {
    const downloaded = numberOr0(status.downloaded);
    const total = numberOr0(status.contentLength);
    let percent = null;
    if (typeof status.percent === 'number' && Number.isFinite(status.percent)) percent = clampPercent(status.percent);
    else if (total > 0) percent = clampPercent(Math.floor((downloaded * 100) / total));
    let text = `Downloaded ${byteText(downloaded)}`;
    if (percent !== null && total > 0) text = `${percent}% · ${byteText(downloaded)} of ${byteText(total)}`;
    else if (percent !== null) text = `${percent}% · ${byteText(downloaded)}`;
    return { width: percent === null ? 0 : percent, text };
  }

  // The release notes as shown: trimmed, cut to 317 characters and "…" beyond 320.
  function notesText(notes) {
    const text = typeof notes === 'string' ? notes.trim() : '';
    return text.length > NOTES_LIMIT ? text.slice(0, NOTES_CUT) + '…' : text;
  }

  // What to do with an arriving status given the banner's state {installing, dismissedVersion,
  // hideForCurrentNotice}: {action: 'ignore' | 'show', clearDismissals, log}. The pending
  // auto-hide is cancelled for every status that gets past the first rules.
  function admitStatus(banner, status) {
    if (!status || typeof status.status !== 'string') return { action: 'ignore' };
    const kind = status.status;
    const manual = status.manual === true;
    if (banner.installing) {
      if (kind !== 'downloading' && kind !== 'installing') return { action: 'ignore' };
    } else if (!manual) {
      if (kind === 'checking' || kind === 'idle' || kind === 'up_to_date') return { action: 'ignore' };
      if (kind === 'error' && !status.version) {
        return { action: 'ignore', log: `Vellumo background update check failed: ${status.error || 'unknown error'}` };
      }
    }
    const dismissed = manual ? { dismissedVersion: null, hideForCurrentNotice: false } : banner;
    const silenced = !banner.installing && (dismissed.hideForCurrentNotice ||
      (dismissed.dismissedVersion !== null && dismissed.dismissedVersion === status.version));
    return { action: silenced ? 'silenced' : 'show', clearDismissals: manual };
  }

  // The banner's texts and controls for a status; null hides the banner (an unknown kind).
  function bannerView(status, installingFlag) {
    const kind = status.status;
    const installing = installingFlag || kind === 'installing';
    const v = status.version;
    const view = {
      title: '',
      detail: '',
      primary: null,
      secondary: null,
      progress: false,
      close: !installing,
      notes: '',
      tone: 'info',
      primaryAction: null,
    };
    const laterUnlessInstalling = installing ? null : 'Later';
    if (kind === 'checking') {
      Object.assign(view, { title: 'Checking for updates', detail: 'Looking for a signed Vellumo update…', close: true });
    } else if (kind === 'available') {
      Object.assign(view, {
        title: `Update available · v${v}`,
        detail: `Vellumo ${v} is available for Windows. You are running ${status.currentVersion}.`,
        primary: { text: 'Download & install', disabled: false },
        secondary: laterUnlessInstalling,
        notes: notesText(status.notes),
        primaryAction: 'install',
      });
    } else if (kind === 'downloading') {
      Object.assign(view, {
        title: `Downloading update · v${v}`,
        detail: installing
          ? 'Downloading and verifying the signed installer before installation.'
          : 'The signed update is downloading in the background. You can keep using Vellumo.',
        primary: { text: 'Downloading…', disabled: true },
        progress: true,
      });
    } else if (kind === 'ready') {
      Object.assign(view, {
        title: `Update ready · v${v}`,
        detail: `The installer was downloaded and verified. Restart Vellumo to install ${v}.`,
        primary: { text: 'Restart & install', disabled: false },
        secondary: laterUnlessInstalling,
        notes: notesText(status.notes),
        primaryAction: 'install',
      });
    } else if (kind === 'installing') {
      Object.assign(view, {
        title: `Installing update · v${v}`,
        detail: 'Vellumo is closing its local engine and starting the signed installer. The app will restart automatically.',
        primary: { text: 'Installing…', disabled: true },
      });
    } else if (kind === 'up_to_date') {
      Object.assign(view, {
        title: 'Vellumo is up to date',
        detail: `Version ${status.currentVersion} is the latest available in your channel.`,
        secondary: 'Close',
        close: false,
      });
    } else if (kind === 'error') {
      Object.assign(view, {
        title: v ? `Update failed · v${v}` : 'Could not check for updates',
        detail: status.error || 'The update service could not be reached. Try again later.',
        primary: { text: 'Retry', disabled: false },
        secondary: v ? 'Later' : 'Close',
        close: false,
        tone: 'error',
        primaryAction: 'check',
      });
    } else {
      return null;
    }
    return view;
  }

  const rules = { byteText, progressView, notesText, admitStatus, bannerView };
  if (typeof module !== 'undefined' && module.exports) module.exports = rules;
  if (typeof document === 'undefined') return;

  // -------------------------------------------------------------------------------------------
  // The banner.

  const banner = {
    status: null,
    installing: false,
    dismissedVersion: null,
    hideForCurrentNotice: false,
    primaryAction: null,
    parts: null,
  };

  function part(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  function button(className, text) {
    const el = part('button', className, text);
    el.type = 'button';
    return el;
  }

  function buildBanner() {
    const region = part('div', 'update-banner');
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    region.setAttribute('aria-label', 'Vellumo application update');
    region.hidden = true;
    const mark = part('span', 'update-banner-mark', '↻');
    mark.setAttribute('aria-hidden', 'true');
    const head = part('div', 'update-banner-head');
    const heading = part('div', 'update-banner-heading');
    const title = part('strong', 'update-banner-title', 'Vellumo update');
    heading.append(part('p', 'eyebrow', 'APPLICATION UPDATE'), title);
    const close = button('close-button', '×');
    close.setAttribute('aria-label', 'Dismiss update notification');
    head.append(mark, heading, close);
    const detail = part('p', 'update-banner-detail');
    const notes = part('div', 'update-banner-notes');
    notes.hidden = true;
    const progress = part('div', 'update-banner-progress');
    progress.hidden = true;
    const track = part('div', 'progress-track');
    const bar = part('div', 'progress-bar');
    track.append(bar);
    const progressText = part('span', 'update-banner-progress-text');
    progress.append(track, progressText);
    const actions = part('div', 'update-banner-actions');
    const secondary = button('secondary-button', 'Later');
    const primary = button('primary-button', 'Install update');
    secondary.hidden = true;
    primary.hidden = true;
    actions.append(secondary, primary);
    region.append(head, detail, notes, progress, actions);
    region.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest('button') : null;
      if (target === close || target === secondary) dismiss();
      else if (target === primary) onPrimary();
    });
    document.body.append(region);
    banner.parts = { region, title, close, detail, notes, progress, bar, progressText, secondary, primary };
  }

  function setTone(tone) {
    banner.parts.region.classList.toggle('is-error', tone === 'error');
  }

  function setBannerText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setProgress(view) {
    const p = banner.parts;
    p.progress.hidden = !view;
    if (!view) return;
    p.bar.style.width = `${view.width}%`;
    setBannerText(p.progressText, view.text);
  }

  function setPrimary(spec) {
    const p = banner.parts.primary;
    p.hidden = !spec;
    if (!spec) return;
    setBannerText(p, spec.text);
    p.disabled = spec.disabled;
  }

  function setSecondary(text) {
    const s = banner.parts.secondary;
    s.hidden = !text;
    if (text) setBannerText(s, text);
  }

  function hideBanner() {
    banner.parts.region.hidden = true;
  }

  function fill(view, status) {
    const p = banner.parts;
    setBannerText(p.title, view.title);
    setBannerText(p.detail, view.detail);
    setTone(view.tone);
    p.notes.hidden = !view.notes;
    setBannerText(p.notes, view.notes);
    setPrimary(view.primary);
    setSecondary(view.secondary);
    p.close.hidden = !view.close;
    setProgress(view.progress ? progressView(status) : null);
    banner.primaryAction = view.primaryAction;
    p.region.hidden = false;
  }

  function showStatus(status) {
    const decision = admitStatus(banner, status);
    if (decision.log) console.warn(decision.log);
    if (decision.action === 'ignore') return;
    if (decision.clearDismissals) {
      banner.dismissedVersion = null;
      banner.hideForCurrentNotice = false;
    }
    pageTimers.cancel('updateBannerHide');
    if (decision.action === 'silenced') return;
    banner.status = status;
    setTone('info');
    banner.parts.notes.hidden = true;
    banner.parts.notes.textContent = '';
    const view = bannerView(status, banner.installing);
    if (!view) {
      hideBanner();
      return;
    }
    fill(view, status);
    if (status.status === 'up_to_date') pageTimers.after('updateBannerHide', UP_TO_DATE_HIDE_MS, hideBanner);
  }

  function dismiss() {
    const version = banner.status && banner.status.version;
    banner.dismissedVersion = version || null;
    banner.hideForCurrentNotice = !version;
    hideBanner();
  }

  function currentVersion() {
    return (banner.status && banner.status.currentVersion) || '';
  }

  async function manualCheck() {
    if (banner.installing) return;
    pageTimers.cancel('updateBannerHide');
    banner.dismissedVersion = null;
    banner.hideForCurrentNotice = false;
    const version = currentVersion();
    showStatus({ status: 'checking', manual: true, currentVersion: version });
    try {
      showStatus(await invoke('check_windows_update'));
    } catch (error) {
      showStatus({ status: 'error', manual: true, currentVersion: version, error: errorText(error) });
    }
  }

  async function install() {
    const before = banner.status;
    const kind = before && before.status;
    if (banner.installing || (kind !== 'available' && kind !== 'ready')) return;
    pageTimers.cancel('updateBannerHide');
    banner.installing = true;
    fill(installView({
      title: kind === 'ready' ? 'Installing update' : 'Downloading update',
      detail: 'Preparing the signed installer. Vellumo will stop its local engine and restart automatically.',
      primary: { text: kind === 'ready' ? 'Installing…' : 'Downloading…', disabled: true },
      progress: true,
    }), { percent: 0 });
    try {
      await invoke('install_windows_update');
      fill(installView({
        title: 'Update launched',
        detail: 'The installer is running. Vellumo will restart when it finishes.',
        primary: { text: 'Installing…', disabled: true },
      }), {});
    } catch (error) {
      banner.installing = false;
      banner.status = before;
      fill(installView({
        title: 'Update could not be installed',
        detail: errorText(error),
        tone: 'error',
        primary: { text: 'Try again', disabled: false },
        secondary: 'Later',
        primaryAction: 'install',
      }), before);
    }
  }

  // The banner of the install's own steps: no notes, "×" or secondary unless given.
  function installView(view) {
    return Object.assign({ tone: 'info', notes: '', secondary: null, close: false, progress: false, primaryAction: null }, view);
  }

  function onPrimary() {
    if (banner.primaryAction === 'install') install();
    else if (banner.primaryAction === 'check') manualCheck();
  }

  async function start() {
    const check = byId('windowsUpdateCheckBtn');
    if (root.__VELLUMO_HEADLESS__ || !shellBridge() || !check) return;
    buildBanner();
    check.hidden = false;
    check.addEventListener('click', manualCheck);
    try {
      await listen('app-update-status', showStatus);
    } catch (error) {
      console.warn('Vellumo update listener is unavailable:', errorText(error));
    }
    try {
      showStatus(await invoke('get_windows_update_status'));
    } catch (_) {
      // The last status stays unknown until the next event.
    }
  }

  start();
})(globalThis);
