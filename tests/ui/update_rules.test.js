'use strict';
// The pure rules of the update banner, loaded from ui/windows-update.js without a window.
const test = require('node:test');
const assert = require('node:assert/strict');
const u = require('../../ui/windows-update.js');

const IDLE = { installing: false, dismissedVersion: null, hideForCurrentNotice: false };

test('byte texts and the download progress, the percent computed from the bytes when absent', () => {
  const bytes = [[undefined, '0 B'], [-1, '0 B'], [0, '0 B'], [512, '512 B'], [1024, '1 KB'], [1536, '2 KB'], [1048576, '1.0 MB'], [52428800, '50.0 MB']];
  for (const [n, text] of bytes) assert.equal(u.byteText(n), text, String(n));
  // [status, width, text]
  const cases = [
    [{ downloaded: 26214400, contentLength: 104857600 }, 25, '25% · 25.0 MB of 100.0 MB'],
    [{ downloaded: 1000, contentLength: 3000 }, 33, '33% · 1000 B of 3 KB'],
    [{ percent: 140, downloaded: 5 }, 100, '100% · 5 B'],
    [{ percent: 0 }, 0, '0% · 0 B'],
    [{ downloaded: 2048 }, 0, 'Downloaded 2 KB'],
    [{}, 0, 'Downloaded 0 B'],
  ];
  for (const [status, width, text] of cases) assert.deepEqual(u.progressView(status), { width, text }, JSON.stringify(status));
});

test('which statuses show: background ones only when they find something, dismissals per version', () => {
  const later120 = { installing: false, dismissedVersion: '1.2.0', hideForCurrentNotice: false };
  const laterNone = { installing: false, dismissedVersion: null, hideForCurrentNotice: true };
  const installing = { installing: true, dismissedVersion: '1.2.0', hideForCurrentNotice: false };
  // [case, banner, status, action, clears]
  const cases = [
    ['no status', IDLE, { version: '1' }, 'ignore', undefined],
    ['background checking', IDLE, { status: 'checking' }, 'ignore', undefined],
    ['background up to date', IDLE, { status: 'up_to_date', currentVersion: '1.0.0' }, 'ignore', undefined],
    ['background idle', IDLE, { status: 'idle' }, 'ignore', undefined],
    ['manual up to date', IDLE, { status: 'up_to_date', manual: true }, 'show', true],
    ['background available', IDLE, { status: 'available', version: '1.2.0' }, 'show', false],
    ['dismissed 1.2.0', later120, { status: 'available', version: '1.2.0' }, 'silenced', false],
    ['dismissed 1.2.0, 1.2.1 arrives', later120, { status: 'available', version: '1.2.1' }, 'show', false],
    ['dismissed 1.2.0, manual', later120, { status: 'available', version: '1.2.0', manual: true }, 'show', true],
    ['dismissed without version', laterNone, { status: 'available', version: '2.0.0' }, 'silenced', false],
    ['background error with version', IDLE, { status: 'error', version: '1.2.0', error: 'bad signature' }, 'show', false],
    ['installing: error', installing, { status: 'error', version: '1.2.0', manual: true }, 'ignore', undefined],
    ['installing: available', installing, { status: 'available', version: '1.2.0' }, 'ignore', undefined],
    ['installing: downloading of a dismissed version', installing, { status: 'downloading', version: '1.2.0' }, 'show', false],
  ];
  for (const [name, banner, status, action, clears] of cases) {
    const decision = u.admitStatus(banner, status);
    assert.deepEqual([decision.action, decision.clearDismissals], [action, clears], name);
  }
  assert.equal(u.admitStatus(IDLE, { status: 'error' }).log, 'Vellumo background update check failed: unknown error');
  assert.equal(u.admitStatus(IDLE, { status: 'error', error: 'offline' }).log, 'Vellumo background update check failed: offline');
});

test('each kind fills the banner by its table', () => {
  const s = { currentVersion: '0.7.34', version: '0.7.35' };
  const kinds = (kind, installing, extra) => u.bannerView(Object.assign({ status: kind }, s, extra), installing);
  // [kind, installing, title, primary, secondary, progress, close, tone]
  const cases = [
    ['checking', false, 'Checking for updates', null, null, false, true, 'info'],
    ['available', false, 'Update available · v0.7.35', 'Download & install', 'Later', false, true, 'info'],
    ['available', true, 'Update available · v0.7.35', 'Download & install', null, false, false, 'info'],
    ['downloading', false, 'Downloading update · v0.7.35', 'Downloading…', null, true, true, 'info'],
    ['downloading', true, 'Downloading update · v0.7.35', 'Downloading…', null, true, false, 'info'],
    ['ready', false, 'Update ready · v0.7.35', 'Restart & install', 'Later', false, true, 'info'],
    ['installing', false, 'Installing update · v0.7.35', 'Installing…', null, false, false, 'info'],
    ['up_to_date', false, 'Vellumo is up to date', null, 'Close', false, false, 'info'],
    ['error', false, 'Update failed · v0.7.35', 'Retry', 'Later', false, false, 'error'],
  ];
  for (const [kind, installing, title, primary, secondary, progress, close, tone] of cases) {
    const v = kinds(kind, installing);
    assert.deepEqual([v.title, v.primary && v.primary.text, v.secondary, v.progress, v.close, v.tone], [title, primary, secondary, progress, close, tone], `${kind} ${installing}`);
  }
  assert.equal(kinds('downloading', true).detail, 'Downloading and verifying the signed installer before installation.');
  assert.equal(kinds('downloading', false).primary.disabled, true);
  assert.equal(kinds('up_to_date', false).detail, 'Version 0.7.34 is the latest available in your channel.');
  assert.equal(kinds('available', false).detail, 'Vellumo 0.7.35 is available for Windows. You are running 0.7.34.');
  const noVersion = u.bannerView({ status: 'error', manual: true }, false);
  assert.deepEqual([noVersion.title, noVersion.detail, noVersion.secondary, noVersion.primaryAction],
    ['Could not check for updates', 'The update service could not be reached. Try again later.', 'Close', 'check']);
  assert.equal(u.bannerView({ status: 'idle' }, false), null);
  assert.equal(kinds('ready', false, { notes: '  Fixes.  ' }).notes, 'Fixes.');
});

test('notes longer than 320 characters are cut to 317 and "…"', () => {
  assert.equal(u.notesText('x'.repeat(400)), 'x'.repeat(317) + '…');
  assert.equal(u.notesText('y'.repeat(320)), 'y'.repeat(320));
  assert.equal(u.notesText(null), '');
});
