'use strict';
// The update banner in the real window, offscreen with the update test hooks at the HTTPS update
// server double and no background check: each check is the page's own, from the sidebar's
// "Check for updates" (and the error notice's "Retry"). A manifest of the running version gives
// "Vellumo is up to date", which hides itself; the newer 0.7.35 "Update available"; the same
// release with its verified installer already in the update cache "Update ready"; the server
// gone "Could not check for updates", its "Retry" going through "Checking for updates" to the
// same notice. Each banner is saved as tests/ui/artifacts/banner-*.png.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE } = require('./support/window');
const { UpdateServer, updateHooks } = require('./support/update_server');
const { bannerView } = require('./support/update_banner');

const CURRENT = '0.7.34';
const RELEASE = '0.7.35';
// Generous: only for liveness, never a measure of speed.
const WAIT_MS = 60_000;

let server;
let app;

before(async () => {
  server = await UpdateServer.start();
  app = await RunningWindow.start({
    appData: { 'backend-route.json': LOCAL_ROUTE },
    env: { ...updateHooks(server), VELLUMO_DISABLE_UPDATE_CHECK: '1' },
  }).catch(async (error) => {
    await server.stop();
    throw error;
  });
  await app.page.waitForSelector('#windowsUpdateCheckBtn:not([hidden])', { timeout: WAIT_MS });
});

after(async () => {
  if (app) await app.close();
  if (server) await server.stop();
});

const waitFor = (fn, arg) => app.page.waitForFunction(fn, { polling: 100, timeout: WAIT_MS }, arg);
const bannerTitled = (title) => waitFor((text) => {
  const banner = document.querySelector('.update-banner');
  return !banner.hidden && banner.querySelector('.update-banner-title').textContent === text;
}, title);
const bannerHidden = () => waitFor(() => document.querySelector('.update-banner').hidden);
const notes = () => app.page.$eval('.update-banner-notes', (el) => (el.hidden ? null : el.textContent));

// Checks from the sidebar button and waits for the banner the check's answer draws.
async function checkFromSidebar(title) {
  await app.page.click('#windowsUpdateCheckBtn');
  await bannerTitled(title);
}

// From now on every title the banner is given is kept, in order, in window.__bannerTitles.
function recordTitles() {
  return app.page.evaluate(() => {
    window.__bannerTitles = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) window.__bannerTitles.push(node.textContent);
      }
    }).observe(document.querySelector('.update-banner-title'), { childList: true });
  });
}

async function assertClean() {
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
}

test('a manifest of the running version: "Vellumo is up to date", hidden again on its own', async () => {
  await server.serveManifestOf(CURRENT);
  await checkFromSidebar('Vellumo is up to date');
  await app.screenshot('banner-up-to-date');
  assert.deepEqual(await bannerView(app.page), {
    title: 'Vellumo is up to date',
    detail: `Version ${CURRENT} is the latest available in your channel.`,
    buttons: ['Close'], progress: null, error: false,
  });
  await bannerHidden();
  await assertClean();
});

test('a newer manifest: "Update available · v0.7.35" with its notes; "Later" hides it', async () => {
  await server.serveManifestOf(RELEASE);
  await checkFromSidebar(`Update available · v${RELEASE}`);
  await app.screenshot('banner-available');
  assert.deepEqual(await bannerView(app.page), {
    title: `Update available · v${RELEASE}`,
    detail: `Vellumo ${RELEASE} is available for Windows. You are running ${CURRENT}.`,
    buttons: ['×', 'Later', 'Download & install'], progress: null, error: false,
  });
  assert.equal(await notes(), 'Fixes');
  await app.page.click('.update-banner .secondary-button');
  await bannerHidden();
  // A manual check found it without fetching the installer.
  assert.equal((await server.counts()).downloads, 0);
  await assertClean();
});

test('the release\'s verified installer in the update cache: "Update ready · v0.7.35"', async () => {
  const cache = path.join(app.localAppData, 'Vellumo', 'updates', 'cache');
  fs.mkdirSync(cache, { recursive: true });
  fs.copyFileSync(server.release.installerFile, path.join(cache, `Vellumo-${RELEASE}.update`));
  await checkFromSidebar(`Update ready · v${RELEASE}`);
  await app.screenshot('banner-ready');
  assert.deepEqual(await bannerView(app.page), {
    title: `Update ready · v${RELEASE}`,
    detail: `The installer was downloaded and verified. Restart Vellumo to install ${RELEASE}.`,
    buttons: ['×', 'Later', 'Restart & install'], progress: null, error: false,
  });
  assert.equal(await notes(), 'Fixes');
  assert.equal((await server.counts()).downloads, 0);
  await assertClean();
});

test('the update server gone: "Could not check for updates" with the cause, and "Retry" checks again', async () => {
  await server.stop();
  server = null;
  await checkFromSidebar('Could not check for updates');
  const failed = await bannerView(app.page);
  assert.match(failed.detail, /^Cannot check for updates: ./);
  assert.deepEqual({ ...failed, detail: null }, {
    title: 'Could not check for updates', detail: null, buttons: ['Close', 'Retry'], progress: null, error: true,
  });
  await app.screenshot('banner-error');

  await recordTitles();
  await app.page.click('.update-banner .primary-button');
  await waitFor(() => window.__bannerTitles.length === 2);
  assert.deepEqual(await app.page.evaluate(() => window.__bannerTitles),
    ['Checking for updates', 'Could not check for updates']);
  assert.match((await bannerView(app.page)).detail, /^Cannot check for updates: ./);
  await assertClean();
});
