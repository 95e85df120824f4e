'use strict';
// Page runs of the update banner against the fake shell: background and manual checks, the
// 6 s auto-hide, dismissals per version, the notes, an install with its progress and failure,
// the keyboard, and the headless page that shows nothing and sends nothing.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fileHarness } = require('./support/page');
const { coreShell } = require('./support/fake_runtime');
const { bannerView } = require('./support/update_banner');

const harness = fileHarness();
const CURRENT = '0.7.34';
const IDLE = { status: 'idle', currentVersion: CURRENT };
const available = (version, extra) => Object.assign({ status: 'available', currentVersion: CURRENT, version, notes: 'Faster prefill.\nFixes the tray.' }, extra);

async function updatePage(spec = {}) {
  const page = await harness.open({ shell: coreShell({}, Object.assign({ answers: Object.assign({ get_windows_update_status: IDLE }, spec.answers) }, spec)) });
  await page.started();
  await page.waitFor(() => window.__fakeShell.calls.some((c) => c.command === 'get_windows_update_status'));
  return page;
}

const shown = (page) => page.page.$eval('.update-banner', (b) => !b.hidden);
const banner = (page) => bannerView(page.page);

test('a background check that finds nothing shows nothing; a manual one shows "Vellumo is up to date" for 6 s', async () => {
  const page = await updatePage({ answers: { check_windows_update: { status: 'up_to_date', manual: true, currentVersion: CURRENT } } });
  assert.equal(await page.page.$eval('#windowsUpdateCheckBtn', (b) => b.hidden), false);
  assert.deepEqual(await page.page.$eval('.update-banner', (b) => [b.getAttribute('role'), b.getAttribute('aria-live'), b.getAttribute('aria-label')]),
    ['status', 'polite', 'Vellumo application update']);
  for (const status of [{ status: 'checking' }, { status: 'up_to_date', currentVersion: CURRENT }, { status: 'error', error: 'offline' }]) {
    await page.emit('app-update-status', status);
  }
  assert.equal(await shown(page), false);
  const warnings = [];
  page.page.on('console', (m) => { if (/^warn/.test(m.type())) warnings.push(m.text()); });
  await page.emit('app-update-status', { status: 'error' });
  await page.waitFor(() => true);

  await page.shell('hold', 'check_windows_update');
  await page.page.click('#windowsUpdateCheckBtn');
  await page.waitFor(() => !document.querySelector('.update-banner').hidden);
  assert.deepEqual(await banner(page), { title: 'Checking for updates', detail: 'Looking for a signed Vellumo update…', buttons: ['×'], progress: null, error: false });
  await page.screenshot('update-checking');
  await page.shell('release', 'check_windows_update');
  await page.waitForText('.update-banner-title', 'Vellumo is up to date');
  assert.deepEqual(await banner(page), { title: 'Vellumo is up to date', detail: `Version ${CURRENT} is the latest available in your channel.`, buttons: ['Close'], progress: null, error: false });
  await page.screenshot('update-up-to-date');
  await page.advance(5900);
  assert.equal(await shown(page), true);
  await page.advance(100);
  assert.equal(await shown(page), false);
  assert.deepEqual(warnings, ['Vellumo background update check failed: unknown error']);
  page.assertClean();
});

test('"Later" on 1.2.0 silences background notices of 1.2.0, not of 1.2.1; a manual check shows 1.2.0 again; notes are cut', async () => {
  const page = await updatePage({ answers: { check_windows_update: available('1.2.0', { manual: true }) } });
  await page.emit('app-update-status', available('1.2.0', { notes: 'n'.repeat(400) }));
  assert.deepEqual(await banner(page), {
    title: 'Update available · v1.2.0', detail: `Vellumo 1.2.0 is available for Windows. You are running ${CURRENT}.`,
    buttons: ['×', 'Later', 'Download & install'], progress: null, error: false,
  });
  assert.equal(await page.text('.update-banner-notes'), 'n'.repeat(317) + '…');
  await page.page.click('.update-banner .secondary-button');
  assert.equal(await shown(page), false);
  await page.emit('app-update-status', available('1.2.0'));
  assert.equal(await shown(page), false);
  await page.emit('app-update-status', available('1.2.1'));
  assert.equal(await page.text('.update-banner-title'), 'Update available · v1.2.1');
  await page.screenshot('update-available');

  // "×" by the keyboard dismisses 1.2.1; a manual check brings 1.2.0 back.
  await page.page.focus('.update-banner .close-button');
  await page.page.keyboard.press('Enter');
  assert.equal(await shown(page), false);
  await page.emit('app-update-status', available('1.2.1'));
  assert.equal(await shown(page), false);
  await page.page.focus('#windowsUpdateCheckBtn');
  await page.page.keyboard.press('Space');
  await page.waitForText('.update-banner-title', 'Update available · v1.2.0');
  assert.equal(await page.text('.update-banner-notes'), 'Faster prefill.\nFixes the tray.');

  await page.emit('app-update-status', { status: 'ready', currentVersion: CURRENT, version: '1.2.0', notes: '' });
  assert.deepEqual(await banner(page), {
    title: 'Update ready · v1.2.0', detail: 'The installer was downloaded and verified. Restart Vellumo to install 1.2.0.',
    buttons: ['×', 'Later', 'Restart & install'], progress: null, error: false,
  });
  assert.equal(await page.page.$eval('.update-banner-notes', (n) => n.hidden), true);
  await page.screenshot('update-ready');
  await page.emit('app-update-status', { status: 'downloading', currentVersion: CURRENT, version: '1.2.0', downloaded: 3 * 1048576, contentLength: 12 * 1048576 });
  assert.deepEqual((await banner(page)).progress, '25% · 3.0 MB of 12.0 MB');
  await page.screenshot('update-downloading');
  await page.emit('app-update-status', { status: 'error', currentVersion: CURRENT, version: '1.2.0', error: 'The installer signature does not match.' });
  assert.deepEqual(await banner(page), {
    title: 'Update failed · v1.2.0', detail: 'The installer signature does not match.', buttons: ['Later', 'Retry'], progress: null, error: true,
  });
  await page.screenshot('update-error');
  page.assertClean();
});

test('an install: its progress from the bytes, an "error" event changes nothing, its failure offers "Try again"', async () => {
  const page = await updatePage({ answers: { get_windows_update_status: available('0.7.35') }, errors: { install_windows_update: 'Installer exited with code 1602' }, hold: ['install_windows_update'] });
  await page.waitForText('.update-banner-title', 'Update available · v0.7.35');
  await page.page.focus('.update-banner .primary-button');
  await page.page.keyboard.press('Enter');
  await page.waitFor(() => window.__fakeShell.heldCount('install_windows_update') === 1);
  assert.deepEqual(await banner(page), {
    title: 'Downloading update', detail: 'Preparing the signed installer. Vellumo will stop its local engine and restart automatically.',
    buttons: ['Downloading… (disabled)'], progress: '0% · 0 B', error: false,
  });
  await page.emit('app-update-status', { status: 'error', manual: true, currentVersion: CURRENT, version: '0.7.35', error: 'download reset' });
  await page.emit('app-update-status', available('0.7.35', { manual: true }));
  assert.equal(await page.text('.update-banner-title'), 'Downloading update');
  await page.emit('app-update-status', { status: 'downloading', currentVersion: CURRENT, version: '0.7.35', downloaded: 512 * 1024, contentLength: 2 * 1048576 });
  assert.deepEqual(await banner(page), {
    title: 'Downloading update · v0.7.35', detail: 'Downloading and verifying the signed installer before installation.',
    buttons: ['Downloading… (disabled)'], progress: '25% · 512 KB of 2.0 MB', error: false,
  });
  await page.emit('app-update-status', { status: 'installing', currentVersion: CURRENT, version: '0.7.35' });
  assert.deepEqual((await banner(page)).buttons, ['Installing… (disabled)']);
  await page.screenshot('update-installing');

  await page.shell('release', 'install_windows_update');
  await page.waitForText('.update-banner-title', 'Update could not be installed');
  assert.deepEqual(await banner(page), {
    title: 'Update could not be installed', detail: 'Installer exited with code 1602', buttons: ['Later', 'Try again'], progress: null, error: true,
  });
  await page.screenshot('update-install-failed');
  await page.shell('setAnswer', 'install_windows_update', null);
  await page.page.click('.update-banner .primary-button');
  await page.waitForText('.update-banner-title', 'Update launched');
  assert.deepEqual((await banner(page)).buttons, ['Installing… (disabled)']);
  assert.equal((await page.callsOf('install_windows_update')).length, 2);
  page.assertClean();
});

test('with __VELLUMO_HEADLESS__ the button stays hidden and no command is sent; without a bridge likewise', async () => {
  const page = await harness.open({ shell: coreShell({}, { answers: { get_windows_update_status: available('9.9.9') } }) });
  await page.page.evaluateOnNewDocument('window.__VELLUMO_HEADLESS__ = true;');
  await page.page.reload({ waitUntil: 'load' });
  await page.started();
  assert.equal(await page.page.$eval('#windowsUpdateCheckBtn', (b) => b.hidden), true);
  assert.equal(await page.page.$('.update-banner'), null);
  assert.deepEqual((await page.calls()).filter((c) => /windows_update/.test(c.command)), []);
  assert.equal(await page.page.evaluate(() => (window.__fakeShell.listeners['app-update-status'] || []).length), 0);
  page.assertClean();

  const bare = await harness.open({ shell: null });
  await bare.page.waitForFunction(() => document.readyState === 'complete');
  assert.equal(await bare.page.$eval('#windowsUpdateCheckBtn', (b) => b.hidden), true);
  assert.equal(await bare.page.$('.update-banner'), null);
  bare.assertClean();
});
