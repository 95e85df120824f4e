'use strict';
// The real application on an X display of its own with a tray host (Xvfb, trayer), driven
// through the tray icon with xdotool: its menu's four items in their order, each doing its
// part; a window moved on the screen stands there again after a restart; and "Quit Vellumo"
// with the test engine loaded stops the engine and ends the application with exit code 0,
// adding nothing to standard error.
const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { LOCAL_ROUTE, tinyModel, localLoadArgs, processRuns } = require('./support/window');
const { XDisplay } = require('./support/x_display');
const { Tray, TRAY_ITEM: ITEM, startOnDisplay } = require('./support/tray');
const { until } = require('./support/until');

let display;
let tray;
let app;

async function startApp(options = {}) {
  app = await startOnDisplay(display, options);
  return app;
}

beforeEach(async () => {
  display = await XDisplay.start();
  tray = new Tray(display);
});

afterEach(async () => {
  if (app) await app.close();
  app = null;
  await display.close();
});

test('the tray menu holds its four items in order, each doing its part', async () => {
  await startApp();
  await tray.mainWindow();
  await tray.openMenu();
  await display.screenshot('window_tray_menu');
  await display.xdotool('key', 'Escape');

  await tray.choose(ITEM.hide);
  await until('the window hidden', async () => !(await tray.mainWindowShown()));
  await tray.choose(ITEM.show);
  await until('the window shown', () => tray.mainWindowShown());

  await tray.choose(ITEM.checkUpdate);
  const status = await until('a manual update check', async () => {
    const current = await app.page.evaluate(() => vellumoShell.invoke('get_windows_update_status', {}));
    return current.manual && current.status !== 'checking' ? current : null;
  });
  assert.equal(status.status, 'error', JSON.stringify(status));

  await tray.choose(ITEM.quit);
  assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.standardError());
  assert.equal(app.diagnosticEvents().at(-1), 'desktop_quit_requested');
});

test('a window moved on the screen stands there again after a restart', async () => {
  await startApp();
  const moved = await tray.mainWindow();
  const before = await display.geometry(moved);
  assert.notDeepEqual([before.x, before.y], [300, 200]);

  await display.xdotool('windowmove', moved, '300', '200');
  await until('the moved place in window-layout.json', () => {
    const layout = app.windowLayout();
    return layout && layout.normal.left === 300 && layout.normal.top === 200;
  });
  await app.restart();

  const after = await display.geometry(await tray.mainWindow());
  assert.deepEqual(after, { ...before, x: 300, y: 200 });
});

test('Quit Vellumo stops the loaded engine and ends with exit code 0, adding nothing to standard error', async () => {
  await startApp({ appData: { 'backend-route.json': LOCAL_ROUTE } });
  const loaded = await app.page.evaluate(
    (args) => vellumoShell.invoke('start_local_model', args), localLoadArgs(tinyModel(app.scratch)));
  assert.match(loaded, /^Model loaded\./);
  const logs = await app.page.evaluate(() => vellumoShell.invoke('get_inference_logs', {}));
  const start = logs.find((entry) => entry.stage === 'engine_start');
  const pid = Number(/PID (\d+)/.exec(start.message)[1]);
  assert.ok(processRuns(pid), 'the engine runs');
  // The start-up line is on standard error already; the quit must add nothing to it.
  const beforeQuit = app.standardError();

  await tray.choose(ITEM.quit);

  assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.standardError());
  assert.equal(app.diagnosticEvents().at(-1), 'desktop_quit_requested');
  assert.ok(!processRuns(pid), 'no engine outlives the application');
  assert.equal(app.standardError().slice(beforeQuit.length), '');
});
