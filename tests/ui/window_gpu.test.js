'use strict';
// GPU telemetry, the virtual GPU, smart prefix and vision panels and Token analytics in the real
// window: the stand-in nvidia-smi reports a Tesla P100 and a GTX 1650 and a test changes its
// reading; the idle unload and the prefill switch reach the core's files; an outside vision
// provider (a loopback OpenAI-style server of this test) answers the model list and an image
// question; two chats through the gateway show in the usage dashboard.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { RunningWindow, LOCAL_ROUTE, tinyModel, localLoadArgs } = require('./support/window');

const API = 'http://127.0.0.1:11435/v1';
const VISION_KEY = 'sk-vision-test-4f1c';
const VISION_ANSWER = 'A red square on white.';
const VISION_MODEL = 'qwen2.5-vl-7b';
// A 1×1 red PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
// Every chat answer of the test engine counts 24 prompt and 5 output tokens.
const SCENARIO = { answers: [{ pieces: ['Hello', ' there'], usage: { prompt_tokens: 24, completion_tokens: 5 } }] };

// One line of the sensor query: uuid, name, temperature, load, memory used and total, the two
// thermal slowdown flags, the clocks, the power limit with its bounds, memory free.
function sensorRow({ uuid, name, tempC, throttled = false, used, total }) {
  const slowdown = throttled ? 'Active' : 'Not Active';
  return `${uuid}, ${name}, ${tempC}, 37, ${used}, ${total}, ${slowdown}, Not Active, 1328, 715, 125.00, 125.00, 250.00, ${total - used}\n`;
}
const P100 = { uuid: 'GPU-p100', name: 'Tesla P100-PCIE-16GB', used: 6144, total: 16384 };
const GTX = { uuid: 'GPU-gtx', name: 'NVIDIA GeForce GTX 1650', tempC: 41, used: 512, total: 4096 };

// The outside vision-language endpoint: its model list and chat completions, every request kept.
function startVisionProvider() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization, body });
      res.setHeader('Content-Type', 'application/json');
      if (req.method === 'GET' && req.url === '/v1/models') {
        res.end(JSON.stringify({ object: 'list', data: [
          { id: VISION_MODEL, object: 'model', capabilities: { vision: true } },
          { id: 'text-only-7b', object: 'model', capabilities: { vision: false } },
        ] }));
      } else if (req.method === 'POST' && req.url === '/v1/chat/completions') {
        res.end(JSON.stringify({
          id: 'chatcmpl-1', object: 'chat.completion', created: 1, model: VISION_MODEL,
          choices: [{ index: 0, message: { role: 'assistant', content: VISION_ANSWER }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 90, completion_tokens: 6, total_tokens: 96 },
        }));
      } else {
        res.statusCode = 404;
        res.end('{"error":{"message":"not found"}}');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })));
}

let app;
let provider;

function scriptSensors(...rows) {
  fs.writeFileSync(path.join(app.nvidiaSmiScenario, 'sensors.stdout'), rows.map(sensorRow).join(''));
}

before(async () => {
  provider = await startVisionProvider();
  app = await RunningWindow.start({ appData: { 'backend-route.json': LOCAL_ROUTE }, engineScenario: SCENARIO });
  scriptSensors({ ...P100, tempC: 47 }, GTX);
  await app.page.waitForFunction(
    () => document.getElementById('appVersionText').textContent.startsWith('v0.'), { polling: 100 });
});

after(async () => {
  if (app) {
    await app.screenshot('window_gpu').catch(() => {});
    await app.close();
  }
  if (provider) provider.server.close();
});

const text = (selector) => app.page.$eval(selector, (el) => el.textContent);
const show = (workspace) => app.page.click(`.nav-item[data-page="${workspace}"]`);
const waitFor = (fn, arg) => app.page.waitForFunction(fn, { polling: 100, timeout: 60_000 }, arg);
const readJson = (name) => JSON.parse(fs.readFileSync(path.join(app.localAppData, 'Vellumo', name), 'utf8'));

async function assertClean() {
  assert.deepEqual(await app.violations(), []);
  assert.deepEqual(app.consoleErrors, []);
}

const cards = () => app.page.$$eval('#gpuThermalCards .gpu-card', (els) => els.map((el) => ({
  name: el.querySelector('.gpu-name').textContent,
  temperature: el.querySelector('.gpu-temp-value').textContent,
  level: el.querySelector('.gpu-level').textContent,
})));

// The readings the cards show once the status has been rewritten `refreshes` times since now.
async function cardsAfterRefreshes(refreshes) {
  await app.page.evaluate(() => {
    window.refreshes_ = 0;
    window.statusWatch_?.disconnect();
    window.statusWatch_ = new MutationObserver(() => { window.refreshes_ += 1; });
    window.statusWatch_.observe(document.getElementById('gpuThermalStatus'), { childList: true, characterData: true, subtree: true });
  });
  await waitFor((count) => window.refreshes_ >= count, refreshes);
  return cards();
}

test('an idle unload of 500 is kept as 240 and the prefill switch off in the core\'s files', async () => {
  await show('runtimeSection');
  await waitFor(() => !document.getElementById('advancedCompatibility').hidden);
  await app.page.click('#advancedCompatibility > summary');
  await waitFor(() => document.getElementById('vgpuActiveProfile').textContent !== 'Reading runtime…');
  await app.page.click('#vgpuIdleInput', { clickCount: 3 });
  await app.page.keyboard.type('500');
  await app.page.keyboard.press('Tab');
  await waitFor(() => document.getElementById('vgpuIdleInput').value === '240' && !document.getElementById('vgpuIdleInput').disabled);
  assert.equal(readJson('virtual-gpu.json').config.idleUnloadMinutes, 240);

  assert.equal(await app.page.$eval('#prefixSwitch', (el) => el.getAttribute('aria-checked')), 'true');
  await app.page.click('#prefixSwitch');
  await waitFor(() => document.getElementById('prefixSwitch').getAttribute('aria-checked') === 'false' &&
    !document.getElementById('prefixSwitch').disabled);
  assert.equal(readJson('smart-prefix-settings.json').enabled, false);
  await app.page.$eval('#advancedCompatibility', (el) => el.scrollIntoView());
  await app.screenshot('window_runtime_advanced');
  await assertClean();
});

test('an outside vision provider: saved, its models fetched, a PNG and a question answered, its key not in clear', async () => {
  await show('modelsSection');
  const external = '#vlEnabledInput';
  await waitFor(() => !/กำลังตรวจสอบ/.test(document.getElementById('vlRouteStatus').textContent));
  await app.page.$eval('#vlRouteStatus', (el) => el.scrollIntoView());
  await app.screenshot('window_vision_local');
  await app.page.click('details.vision-section > summary');
  await app.page.click(external);
  await app.page.type('#vlEndpointInput', `http://127.0.0.1:${provider.port}/v1`);
  await app.page.type('#vlApiKeyInput', VISION_KEY);
  await waitFor(() => document.getElementById('vlSendButton').disabled &&
    document.getElementById('vlAdvice').textContent === 'มีการแก้ไขการเชื่อมต่อ · กดบันทึกการตั้งค่าก่อนทดสอบส่งภาพ');
  await app.screenshot('window_vision_unsaved');

  await app.page.click('#vlFetchModelsButton');
  await waitFor(() => document.querySelectorAll('#vlModelOptions option').length > 0);
  const options = await app.page.$$eval('#vlModelOptions option', (els) => els.map((el) => el.value));
  assert.deepEqual(options, [VISION_MODEL]);
  await app.page.type('#vlModelInput', VISION_MODEL);
  await app.page.click('#vlSaveButton');
  await waitFor(() => !document.getElementById('vlSaveButton').disabled &&
    document.getElementById('vlAdvice').textContent !== 'มีการแก้ไขการเชื่อมต่อ · กดบันทึกการตั้งค่าก่อนทดสอบส่งภาพ');
  const stored = fs.readFileSync(path.join(app.localAppData, 'Vellumo', 'vl-settings.json'), 'utf8');
  assert.ok(!stored.includes(VISION_KEY), stored);
  assert.equal(JSON.parse(stored).enabled, true);
  await app.screenshot('window_vision_external');

  const picture = path.join(app.scratch, 'red.png');
  fs.mkdirSync(app.scratch, { recursive: true });
  fs.writeFileSync(picture, PNG);
  await app.page.evaluate(() => { document.querySelectorAll('details.vision-section')[1].open = true; });
  const input = await app.page.$('#vlImageInput');
  await input.uploadFile(picture);
  await app.page.type('#vlQuestionInput', 'What is in this picture?');
  await waitFor(() => !document.getElementById('vlSendButton').disabled);
  await app.page.click('#vlSendButton');
  await waitFor(() => /VL API ตอบ:/.test(document.getElementById('vlResult').textContent));
  assert.match(await text('#vlResult'), new RegExp(VISION_ANSWER.replace('.', '\\.')));
  const chats = provider.requests.filter((r) => r.url === '/v1/chat/completions');
  assert.equal(chats.length, 1);
  assert.equal(chats[0].authorization, `Bearer ${VISION_KEY}`);
  assert.match(chats[0].body, /data:image\/png;base64,/);
  await app.screenshot('window_vision_answered');
  await assertClean();
});

test('two chats through the gateway show as 2 requests with their tokens after Refresh', async () => {
  const loaded = await app.page.evaluate((args) => vellumoShell.invoke('start_local_model', args)
    .then((value) => ({ value }), (error) => ({ error })), localLoadArgs(tinyModel(app.scratch)));
  assert.match(loaded.value ?? loaded.error, /^Model loaded\./);
  for (const content of ['First question', 'Second question']) {
    const response = await fetch(`${API}/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ model: 'tiny model.gguf', messages: [{ role: 'user', content }] }),
    });
    assert.equal(response.status, 200, await response.text());
  }
  await show('analyticsSection');
  await app.page.click('#analyticsRefreshButton');
  await waitFor(() => document.getElementById('analyticsRequestTotal').textContent === '2');
  assert.deepEqual(await app.page.evaluate(() => ['analyticsInputTotal', 'analyticsOutputTotal']
    .map((id) => document.getElementById(id).textContent)), ['48', '10']);
  for (const days of ['7', '90', '365']) {
    await app.page.select('#analyticsPeriodSelect', days);
    await waitFor(() => document.getElementById('analyticsRequestTotal').textContent === '2');
    await app.screenshot(`window_analytics_${days}`);
  }
  await assertClean();
});

// Last: the hot reading latches the core's thermal protection, which then refuses new chats.
test('the two cards follow the stand-in nvidia-smi, a new reading at the next refresh', async () => {
  await show('modelsSection');
  await waitFor(() => document.querySelectorAll('#gpuThermalCards .gpu-card').length === 2);
  assert.match(await text('#gpuThermalStatus'), /^Updated \d\d:\d\d:\d\d · every 5s$/);
  assert.deepEqual(await cards(), [
    { name: 'Tesla P100-PCIE-16GB', temperature: '47°C', level: 'Normal' },
    { name: 'NVIDIA GeForce GTX 1650', temperature: '41°C', level: 'Normal' },
  ]);
  await app.page.$eval('#gpuThermalCards', (el) => el.scrollIntoView());
  await app.screenshot('window_gpu_normal');

  // A refresh that started before the change may still show the old reading; the one after it
  // shows the new one.
  const readings = [
    ['hot', [{ ...P100, tempC: 86 }, GTX], { temperature: '86°C', level: 'Hot' }],
    ['throttled', [{ ...P100, tempC: 65, throttled: true }, GTX], { temperature: '65°C', level: 'THERMAL THROTTLING' }],
  ];
  for (const [name, rows, p100] of readings) {
    scriptSensors(...rows);
    const shown = await cardsAfterRefreshes(2);
    assert.deepEqual(shown[0], { name: 'Tesla P100-PCIE-16GB', ...p100 }, name);
    assert.match(await text('#gpuThermalStatus'), /^Updated \d\d:\d\d:\d\d · every 5s$/);
    await app.screenshot(`window_gpu_${name}`);
  }
  scriptSensors({ ...P100, tempC: 47 }, GTX);
  await assertClean();
});
