'use strict';
// The real window's command bridge as the page sees it: `vellumoShell.invoke` reaches the
// command table by exact name and rejects with the command's own texts; `listen` delivers the
// core's events in order until unlistened; async commands leave the window free.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { RunningWindow, LOCAL_ROUTE, freePort, tinyModel, localLoadArgs } = require('./support/window');

let app;

before(async () => {
  app = await RunningWindow.start({ appData: { 'backend-route.json': LOCAL_ROUTE } });
});

after(async () => {
  if (!app) return;
  await app.screenshot('window_bridge').catch(() => {});
  await app.close();
});

// The page's call of `command`: {value} when it resolves, {error} when it rejects, and the type
// of what it rejected with.
function invoke(command, args) {
  return app.page.evaluate(
    (name, values) => vellumoShell.invoke(name, values).then(
      (value) => ({ value }),
      (error) => ({ error, type: typeof error })),
    command, args);
}

// Loads a tiny GGUF file into the test engine from the page, once.
let modelLoaded = null;
function loadModel() {
  modelLoaded ??= (async () => {
    const loaded = await invoke('start_local_model', localLoadArgs(tinyModel(app.scratch)));
    assert.match(loaded.value ?? loaded.error, /^Model loaded\./);
  })();
  return modelLoaded;
}

// Sends one chat request to the local API from here, as a client would, and answers its status.
async function chatRequest() {
  const response = await fetch('http://127.0.0.1:11435/v1/chat/completions', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model: 'tiny model.gguf', messages: [{ role: 'user', content: 'Hi' }] }),
  });
  await response.text();
  return response.status;
}

test('vellumoShell is the one global with exactly invoke and listen', async () => {
  const shape = await app.page.evaluate(() => ({
    keys: Object.keys(window.vellumoShell),
    frozen: Object.isFrozen(window.vellumoShell),
    channel: typeof window.QWebChannel,
  }));
  assert.deepEqual(shape, { keys: ['invoke', 'listen'], frozen: true, channel: 'undefined' });
});

test('get_app_version answers the version record', async () => {
  assert.deepEqual(await invoke('get_app_version', {}),
    { value: { appVersion: '0.7.34', buildRevision: null } });
});

test('a name that is not exactly a command is not found, named as sent', async () => {
  for (const name of ['Get_app_version', 'get_app_version ', 'abcdefghijklmnopqrstuvwxyz_']) {
    assert.deepEqual(await invoke(name, {}),
      { error: `Command ${name} not found`, type: 'string' }, name);
  }
});

test('arguments are decoded by their camelCase keys', async () => {
  assert.deepEqual(await invoke('set_backend_config', {}), {
    error: 'invalid args `config` for command `set_backend_config`: ' +
      'command set_backend_config missing required key config',
    type: 'string',
  });
  assert.deepEqual(await invoke('cancel_active_inference', { request_id: 'req-1' }), {
    error: 'invalid args `requestId` for command `cancel_active_inference`: ' +
      'command cancel_active_inference missing required key requestId',
    type: 'string',
  });
});

test('get_token_usage answers the 90-day report without days and refuses a negative one', async () => {
  for (const args of [{}, { days: null }]) {
    const report = await invoke('get_token_usage', args);
    assert.equal(report.value?.days, 90, JSON.stringify(args));
    assert.deepEqual(report.value.buckets, []);
  }
  const refused = await invoke('get_token_usage', { days: -1 });
  assert.match(refused.error, /^invalid args `days` for command `get_token_usage`: /);
});

test('listen delivers the inference log of a chat request in id order, and unlisten stops it', async () => {
  await loadModel();
  await app.page.evaluate(async () => {
    window.kept = [];
    window.dropped = [];
    window.stopKept = await vellumoShell.listen('inference-log', (entry) => window.kept.push(entry));
    window.stopDropped = await vellumoShell.listen('inference-log', (entry) => window.dropped.push(entry));
  });
  assert.equal(await chatRequest(), 200);
  // A completed request ends with its "success" "response" entry.
  const first = await app.page.waitForFunction(
    () => window.dropped.length === window.kept.length &&
      window.kept.some((entry) => entry.level === 'success' && entry.stage === 'response') &&
      window.kept,
    { polling: 100 }).then((handle) => handle.jsonValue());
  const ids = first.map((entry) => entry.id);
  assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
  assert.equal(new Set(first.map((entry) => entry.requestId)).size, 1, JSON.stringify(first));

  const before = await app.page.evaluate(() => {
    window.stopDropped();
    return window.dropped.length;
  });
  assert.equal(await chatRequest(), 200);
  await app.page.waitForFunction(
    (count) => window.kept.slice(count).some((entry) => entry.stage === 'response'),
    { polling: 100 }, first.length);
  assert.equal(await app.page.evaluate(() => window.dropped.length), before);
});

// A model list endpoint that holds every request until the test lets it answer.
async function heldModelList() {
  const waiting = [];
  const server = http.createServer((request, response) => waiting.push(response));
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    endpoint: `http://127.0.0.1:${port}/v1`,
    waiting: () => waiting.length,
    release() {
      for (const response of waiting.splice(0)) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ object: 'list', data: [{ id: 'vision-a' }, { id: 'text-b' }] }));
      }
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('an async command called twice answers both, and a quick one answers while they wait', async () => {
  const endpoint = await heldModelList();
  try {
    await app.page.evaluate((address) => {
      const call = () => vellumoShell.invoke('list_vl_models', { endpoint: address, apiKey: '' });
      window.heldCalls = Promise.all([call(), call()]);
      window.heldSettled = false;
      window.heldCalls.finally(() => { window.heldSettled = true; });
    }, endpoint.endpoint);
    while (endpoint.waiting() < 2) await new Promise((resolve) => setTimeout(resolve, 50));

    assert.deepEqual(await invoke('get_app_version', {}),
      { value: { appVersion: '0.7.34', buildRevision: null } });
    assert.equal(await app.page.evaluate(() => window.heldSettled), false);

    endpoint.release();
    const answers = await app.page.evaluate(() => window.heldCalls);
    assert.equal(answers.length, 2);
    for (const answer of answers) assert.equal(answer.models.length, 2, JSON.stringify(answer));
  } finally {
    await endpoint.close();
  }
});

test('an answer to a call of the document before a reload reaches neither that document nor the new one', async () => {
  const endpoint = await heldModelList();
  try {
    app.consoleErrors.length = 0;
    await app.page.evaluate((address) => {
      vellumoShell.invoke('list_vl_models', { endpoint: address, apiKey: '' });
    }, endpoint.endpoint);
    while (endpoint.waiting() < 1) await new Promise((resolve) => setTimeout(resolve, 50));
    await app.page.reload({ waitUntil: 'load' });
    // The new document's calls take the channel's first ids again; one of them is still waiting
    // when the old call's answer comes.
    await app.page.evaluate((address) => {
      window.afterReload = Promise.all([
        vellumoShell.invoke('get_app_version', {}),
        vellumoShell.invoke('list_vl_models', { endpoint: address, apiKey: '' }),
      ]);
    }, endpoint.endpoint);
    while (endpoint.waiting() < 2) await new Promise((resolve) => setTimeout(resolve, 50));
    endpoint.release();
    const [version, models] = await app.page.evaluate(() => window.afterReload);
    assert.deepEqual(version, { appVersion: '0.7.34', buildRevision: null });
    assert.equal(models.models.length, 2, JSON.stringify(models));
    assert.deepEqual(await app.page.evaluate(() => vellumoShell.invoke('get_app_version', {})), version);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await endpoint.close();
  }
});
