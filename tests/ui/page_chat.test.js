'use strict';
// Page runs of the Chat workspace against the fake local API on 127.0.0.1:11435: the composer's
// keys, the not-loaded refusals, the exact body, streamed and plain answers, errors, and trimming.
const { before, after, beforeEach, test } = require('node:test');
const assert = require('node:assert/strict');
const { PageHarness } = require('./support/page');
const { coreShell } = require('./support/fake_runtime');
const { sendJson, sseBytes, splitAt, sendEventStream, heldGate } = require('./support/fake_api');

const CHAT = '/v1/chat/completions';
let harness;
let api;

before(async () => {
  harness = await new PageHarness().start();
  api = harness.api;
});
after(() => harness.stop());
beforeEach(() => api.reset(harness.origin));

const delta = (content, extra = {}) => ({ choices: [{ delta: Object.assign({ content }, extra) }] });

function answerWith(chunks) {
  api.route('POST', CHAT, (req, res) => sendEventStream(res, [sseBytes(chunks)]));
}

async function loadedChat(info = {}) {
  const spec = { answers: { test_backend: 'Connected: remote-model' } };
  const page = await harness.open({ shell: coreShell(Object.assign({ modelReady: true }, info), spec) });
  await page.waitFor(() => document.getElementById('sidebarStatusTitle').textContent === 'Runtime ready');
  return page;
}

async function send(page, text) {
  await page.page.$eval('#promptInput', (el, t) => {
    el.value = t;
  }, text);
  await page.page.focus('#promptInput');
  await page.page.keyboard.press('Enter');
}

function bubbles(page) {
  return page.page.$$eval('.message .bubble', (els) => els.map((e) => e.textContent));
}

async function answered(page) {
  await page.waitFor(() => document.getElementById('sendButton').textContent === 'Send ↗' &&
    !document.querySelector('.bubble.is-pending') && document.querySelectorAll('.message.user').length > 0);
  return (await bubbles(page)).at(-1);
}

test('Enter sends with the exact body, Shift+Enter adds a line, spaces send nothing', async () => {
  answerWith([delta('Hello'), delta(' there')]);
  const page = await loadedChat();
  await page.screenshot('chat-empty');
  await send(page, '    ');
  assert.equal(api.requestsTo(CHAT).length, 0);
  assert.equal(await page.page.$eval('#promptInput', (el) => el.value), '    ');
  await page.page.$eval('#promptInput', (el) => {
    el.value = '';
  });
  await page.page.keyboard.type('first line');
  await page.page.keyboard.down('Shift');
  await page.page.keyboard.press('Enter');
  await page.page.keyboard.up('Shift');
  await page.page.keyboard.type('second line');
  assert.equal(await page.page.$eval('#promptInput', (el) => el.value), 'first line\nsecond line');
  assert.equal(api.requestsTo(CHAT).length, 0);
  await page.page.keyboard.press('Enter');
  assert.equal(await answered(page), 'Hello there');
  const [request] = api.requestsTo(CHAT);
  assert.equal(request.body,
    '{"model":"local-model","messages":[{"role":"user","content":"first line\\nsecond line"}],"stream":true,"temperature":0.7,"chat_template_kwargs":{"enable_thinking":false}}');
  assert.equal(request.headers['content-type'], 'application/json');
  assert.equal(await page.page.$eval('#promptInput', (el) => el.value), '');
  assert.equal(await page.text('#chatStatusText'), 'Ready');
  assert.deepEqual(await page.page.evaluate(() => state.messages),
    [{ role: 'user', content: 'first line\nsecond line' }, { role: 'assistant', content: 'Hello there' }]);
  page.assertClean();
});

test('Enter that ends an input-method composition does not send', async () => {
  answerWith([delta('x')]);
  const page = await loadedChat();
  await page.page.$eval('#promptInput', (el) => {
    el.value = 'こんにちは';
    el.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    el.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
  });
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(api.requestsTo(CHAT).length, 0);
  assert.equal(await page.page.$eval('#promptInput', (el) => el.value), 'こんにちは');
  await page.page.focus('#promptInput');
  await page.page.keyboard.press('Enter');
  assert.equal(await answered(page), 'x');
  page.assertClean();
});

test('the two not-loaded texts; nothing is sent', async () => {
  const cases = [
    [{ modelReady: false }, {}, 'Load the selected GGUF model before sending a prompt.'],
    [{ backend: { mode: 'external', baseUrl: 'https://api.example/v1' } }, { errors: { test_backend: 'offline' } }, 'Connect the external backend before sending a prompt.'],
  ];
  for (const [info, spec, text] of cases) {
    const page = await harness.open({ shell: coreShell(info, spec) });
    await page.waitFor(() => document.getElementById('chatStatusText').textContent !== 'Backend not connected');
    await send(page, 'hello');
    await page.waitForText('#chatStatusText', text);
    assert.equal((await bubbles(page)).at(-1), text);
    assert.equal(await page.page.$eval('#chatStatusDot', (d) => d.className), 'status-dot is-warn');
    assert.equal(api.requestsTo(CHAT).length, 0);
    page.assertClean();
  }
});

test('a stream split mid-line and mid-character, and held, gives the exact text', async () => {
  const answer = 'สวัสดีครับ — ภาษาไทย and 👋 emoji';
  const bytes = sseBytes([...answer].map((c) => delta(c)).concat([{ choices: [{ delta: {} }], timings: { predicted_per_second: 48.25, prompt_per_second: 812.5 } }]));
  // Cut inside "data:" lines and inside multi-byte characters.
  const firstCut = bytes.indexOf(Buffer.from('ส')) + 1;
  const pieces = splitAt(bytes, [3, firstCut, 200, 201, 202, 411, 777]);
  const gate = heldGate();
  const heldAt = 4;
  api.route('POST', CHAT, (req, res) => sendEventStream(res, pieces, (i) => (i === heldAt ? gate.wait : null)));
  const page = await loadedChat({ backend: { mode: 'external', baseUrl: 'https://api.example/v1' } });
  await send(page, 'ทักทายหน่อย');
  await page.waitFor(() => document.querySelector('.bubble.is-pending') && document.querySelector('.bubble.is-pending').textContent.length > 0);
  const partial = (await bubbles(page)).at(-1);
  assert.ok(answer.startsWith(partial) && partial.length < answer.length, partial);
  assert.equal(await page.text('#sendButton'), 'Generating…');
  assert.equal(await page.page.$eval('#sendButton', (b) => b.disabled), true);
  assert.equal(await page.text('#chatStatusText'), 'Generating…');
  gate.release();
  assert.equal(await answered(page), answer);
  assert.equal(JSON.parse(api.requestsTo(CHAT)[0].body).chat_template_kwargs, undefined);
  assert.equal(await page.text('#metricOutput'), '48.3');
  assert.equal(await page.text('#metricPrompt'), '812.5');
  assert.equal(await page.text('#latestInferenceBadge'), 'MEASURED');
  await page.screenshot('chat-answered');
  await page.page.click('[data-page="runtimeSection"]');
  await page.screenshot('runtime-latest-inference');
  page.assertClean();
});

test('a long stream writes the bubble at most once per animation frame', async () => {
  const chunks = Array.from({ length: 400 }, (_, i) => delta(`w${i} `));
  answerWith(chunks);
  const page = await loadedChat();
  await page.page.evaluate(() => {
    window.__bubbleWrites = 0;
    new MutationObserver((records) => {
      for (const r of records) if (r.target.classList && r.target.classList.contains('bubble') && r.target.closest('.message.assistant')) window.__bubbleWrites++;
    }).observe(document.getElementById('messages'), { childList: true, subtree: true });
  });
  await send(page, 'go');
  const text = await answered(page);
  assert.equal(text, chunks.map((c) => c.choices[0].delta.content).join(''));
  const writes = await page.page.evaluate(() => window.__bubbleWrites);
  assert.ok(writes < 40, `${writes} writes for 400 events`);
  page.assertClean();
});

test('reasoning-only events are shown as the answer; a plain JSON reply is shown whole', async () => {
  answerWith([delta(undefined, { reasoning_content: 'Thinking ' }), delta(undefined, { reasoning_content: 'aloud' })]);
  const page = await loadedChat();
  await send(page, 'why?');
  assert.equal(await answered(page), 'Thinking aloud');

  api.route('POST', CHAT, (req, res) => sendJson(res, 200, { choices: [{ message: { content: 'Whole reply' } }], timings: { predicted_per_second: 12 } }));
  await send(page, 'again');
  await page.waitFor(() => document.querySelectorAll('.message.user').length === 2 && !document.querySelector('.bubble.is-pending'));
  assert.equal((await bubbles(page)).at(-1), 'Whole reply');
  assert.equal(await page.text('#metricOutput'), '12.0');
  page.assertClean();
});

test('an empty stream is an inference error and keeps the user message', async () => {
  answerWith([delta(''), { choices: [{ delta: {} }] }]);
  const page = await loadedChat();
  await send(page, 'say nothing');
  assert.equal(await answered(page), 'Inference error: The backend returned an empty response.');
  assert.equal(await page.text('#chatStatusText'), 'Inference failed');
  assert.equal(await page.page.$eval('#chatStatusDot', (d) => d.className), 'status-dot is-bad');
  assert.deepEqual(await page.page.evaluate(() => state.messages), [{ role: 'user', content: 'say nothing' }]);
  assert.equal(await page.page.$eval('#sendButton', (b) => b.disabled), false);
  page.assertClean();
});

test('error replies are shown as "HTTP <status>: <detail>"', async () => {
  const cases = [
    [503, '{"error":{"message":"m"}}', 'Inference error: HTTP 503: m'],
    [429, '{"error":{"code":"queue_full"}}', 'Inference error: HTTP 429: {"error":{"code":"queue_full"}}'],
    [502, 'upstream down', 'Inference error: HTTP 502: upstream down'],
  ];
  const page = await loadedChat();
  for (const [status, body, text] of cases) {
    api.route('POST', CHAT, (req, res) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(body);
    });
    const before = api.requestsTo(CHAT).length;
    await send(page, `status ${status}`);
    await page.waitFor((n) => document.querySelectorAll('.message.user').length === n && !document.querySelector('.bubble.is-pending'), before + 1);
    assert.equal((await bubbles(page)).at(-1), text);
  }
  page.dropFailedLoads();
  page.assertClean();
});

test('at 4096 tokens three 5,000-character messages lose the oldest; one of 20,000 goes alone', async () => {
  answerWith([delta('ok')]);
  const page = await loadedChat({ contextWindow: 4096 });
  for (const letter of ['a', 'b', 'c']) {
    await send(page, letter.repeat(5000));
    assert.equal(await answered(page), 'ok');
  }
  const third = JSON.parse(api.requestsTo(CHAT)[2].body).messages;
  assert.deepEqual(third.map((m) => `${m.role}:${m.content[0]}:${m.content.length}`), ['assistant:o:2', 'user:b:5000', 'assistant:o:2', 'user:c:5000']);
  await send(page, 'z'.repeat(20000));
  assert.equal(await answered(page), 'ok');
  const fourth = JSON.parse(api.requestsTo(CHAT)[3].body).messages;
  assert.deepEqual(fourth.map((m) => `${m.role}:${m.content.length}`), ['user:20000']);
  page.assertClean();
});
