'use strict';
// The pure rules of GPU telemetry, the virtual GPU and smart prefix panels and the vision panel,
// loaded from ui/app.js without a window.
const test = require('node:test');
const assert = require('node:assert/strict');
const app = require('../../ui/app.js');

const MiB = 1024 * 1024;
const LLAMA = { backendMode: 'tandrel2', selectedCudaUuid: 'GPU-p100' };

test('a GPU card: temperature, level, free memory, clocks, power and role badge', () => {
  const p100 = { uuid: 'GPU-p100', name: 'Tesla P100-PCIE-16GB', memoryTotalMib: 16280 };
  // [case, reading, view, temperature, level, level text, free text, alert, badge]
  const cases = [
    ['no sensor', { tempC: null }, LLAMA, '—', 'unavailable', 'Sensor unavailable', 'Unavailable', null, null],
    ['estimate', Object.assign({ tempC: 41.4, memoryUsedMib: 15000 }, p100), LLAMA, '41°C', 'normal', 'Normal', '1,280 MiB est.', null, 'INFERENCE GPU'],
    ['OOM risk', Object.assign({ tempC: 72, memoryUsedMib: 15900 }, p100), LLAMA, '72°C', 'warm', 'Warm', '380 MiB est. · OOM risk', 'critical', 'INFERENCE GPU'],
    ['driver free', Object.assign({ tempC: 80, memoryUsedMib: 15000, memoryFreeMib: 900 }, p100), LLAMA, '80°C', 'hot', 'Hot', '900 MiB · Low headroom', 'warning', 'INFERENCE GPU'],
    ['throttled cool', { name: 'NVIDIA GeForce GTX 1650', tempC: 65, thermalThrottled: true }, LLAMA, '65°C', 'hot', 'THERMAL THROTTLING', 'Unavailable', null, null],
    ['BrambleDex text', Object.assign({ tempC: 50 }, p100), { backendMode: 'brambledex' }, '50°C', 'normal', 'Normal', 'Unavailable', null, 'TEXT'],
    ['BrambleDex decision', { name: 'nvidia geforce gtx 1650', tempC: 50 }, { backendMode: 'brambledex' }, '50°C', 'normal', 'Normal', 'Unavailable', null, 'DECISION'],
  ];
  for (const [name, reading, view, temperature, level, levelText, free, alert, badge] of cases) {
    const card = app.gpuCardView(reading, view);
    assert.deepEqual([card.temperature, card.level, card.levelText, card.free.text, card.free.alert, card.badge],
      [temperature, level, levelText, free, alert, badge], name);
  }
  const full = app.gpuCardView({ name: 'GPU', memoryUsedMib: 20000, memoryTotalMib: 16280, memoryFreeMib: 0,
    coreClockMhz: 1328.6, powerLimitW: 250.4, powerMinW: 125, powerMaxW: 250, utilizationPct: 99.6 }, LLAMA);
  assert.deepEqual([full.key, full.title, full.memoryPercent, full.vram, full.load, full.coreClock, full.memoryClock, full.powerLimit, full.free.title],
    ['GPU', 'GPU', 100, '19.5 / 15.9 GB', '100%', '1,329 MHz', 'Unavailable', '250 W (range 125-250 W)', 'Driver-reported free GPU memory']);
  assert.equal(app.gpuCardView({}, LLAMA).title, 'NVIDIA GPU');
  assert.equal(app.gpuCardView({ uuid: 'GPU-x', name: 'A' }, LLAMA).key, 'GPU-x');
  assert.equal(app.gpuCardView({ memoryUsedMib: 1, memoryTotalMib: 0 }, LLAMA).memoryPercent, null);
});

test('the idle unload is normalised and the thresholds go back as last received', () => {
  const idle = [[500, 240], ['500', 240], [2.6, 3], ['2.4', 2], [-3, 0], ['', 0], ['abc', 0], [null, 0], [0, 0]];
  for (const [value, minutes] of idle) assert.equal(app.normalizedIdleMinutes(value), minutes, String(value));
  assert.deepEqual(app.vgpuThresholds(null), { warningC: 75, criticalC: 80, recoveryC: 70 });
  assert.deepEqual(app.vgpuThresholds({ warningC: 71, criticalC: '90', recoveryC: 65 }), { warningC: 71, criticalC: 80, recoveryC: 65 });
  const sent = app.vgpuConfigToSend({ mode: 'auto', thermalProtection: true, p100CoolingVerified: 1,
    cpuFallbackOnCritical: false, idleUnloadMinutes: '500' }, { warningC: 72, criticalC: 82, recoveryC: 68 });
  assert.deepEqual(sent, { mode: 'auto', thermalProtection: true, p100CoolingVerified: false, warningC: 72, criticalC: 82,
    recoveryC: 68, idleUnloadMinutes: 240, cpuFallbackOnCritical: false });
});

test('the virtual GPU status: profile, thermal monitor, guard, cooling and benchmarks', () => {
  const base = { config: { mode: 'single', thermalProtection: true, idleUnloadMinutes: 15 }, active: { profile: 'single' } };
  const advice = (extra) => app.vgpuStatusView(Object.assign({}, base, extra)).advice;
  assert.match(advice({ thermal: { sensorAvailable: false } }), /Selected GPU thermal monitor: sensor unavailable\. Thermal protection enabled\./);
  assert.match(advice({ thermal: { sensorAvailable: true, temperatureC: 78, throttled: true, tier: 'soft', secondsToWall: 40 } }),
    /Selected GPU thermal monitor: 78°C · THROTTLING · SOFT · ~40s to throttle\. Thermal protection: soft - new requests paced/);
  assert.match(advice({ active: { profile: 'cpu-ram' } }), /CPU\/RAM mode: GPU not used/);
  assert.match(advice({ thermal: { sensorAvailable: true, temperatureC: 85, tier: 'throttle', coolSplitActive: true } }), /throttle - cool GPU split loaded/);
  assert.match(advice({ config: { thermalProtection: false } }), /Thermal protection off \(monitoring only\)/);
  assert.match(advice({}), /P100 locked until dedicated blower is verified\. Auto candidate: —\./);
  const view = app.vgpuStatusView(Object.assign({ pendingReload: true, autoChoice: 'hybrid',
    benchmarks: [{ profile: 'single', samples: 4, promptTps: 69.04, generationTps: null }] }, base));
  assert.equal(view.profile, 'P100 GPU · reload needed');
  assert.match(view.advice, /^GPU changes are saved\. Use Load model/);
  assert.deepEqual(view.benchmarks, [['single · 4 measured request(s)', 'Prefill 69.0 · Output — tok/s']]);
  assert.deepEqual(view.controls, { mode: 'single', thermalProtection: true, p100CoolingVerified: false, cpuFallbackOnCritical: false, idleUnloadMinutes: 15 });
  assert.equal(app.vgpuStatusView(null).profile, 'No managed engine');
});

test('the smart prefix status reads its stage, the candidate bytes and the last attempt', () => {
  assert.deepEqual(app.smartPrefixView({ enabled: true, stage: 'warmed', repeatedMatches: 3, candidateBytes: 2048, lastDurationMs: 1500, detail: 'ok' }),
    { enabled: true, stage: 'Prefill completed', stats: '3 matching request(s) · 2.0 KB candidate · 1.5s last attempt', detail: 'ok' });
  assert.deepEqual(app.smartPrefixView({ stage: 'odd' }), { enabled: false, stage: 'odd', stats: '0 matching request(s)', detail: 'No prefix available yet.' });
});

function vision(extra) {
  return Object.assign({ backendMode: 'tandrel2', modelLoaded: true, visionProjector: null, config: null, dirty: false }, extra);
}
const EXTERNAL = { enabled: true, endpoint: 'https://vl.example/v1', model: 'vl-1', apiKey: '••••abcd' };

test('vision readiness: external is authoritative, unsaved edits and a missing model block sending', () => {
  // [case, view, useLocal, possible, route]
  const cases = [
    ['local projector', vision({ visionProjector: 'mmproj.gguf' }), true, true, 'Local Vision · Projector'],
    ['external without model beats projector', vision({ visionProjector: 'mmproj.gguf', config: { enabled: true, endpoint: 'https://vl.example/v1', model: '' } }), false, false, 'External Vision · ยังไม่เลือกโมเดล'],
    ['external ready', vision({ config: EXTERNAL }), false, true, 'External Vision · vl-1'],
    ['external ready, unsaved', vision({ config: EXTERNAL, dirty: true }), false, false, 'External Vision · vl-1'],
    ['nothing', vision({ modelLoaded: false }), false, false, 'Vision not ready'],
    ['BrambleDex local', vision({ backendMode: 'brambledex', brambledexLocalVision: true }), true, true, 'Local Vision · Projector'],
    ['BrambleDex not ready', vision({ backendMode: 'brambledex' }), false, false, 'Local Vision · Not ready'],
  ];
  for (const [name, view, useLocal, possible, route] of cases) {
    const ready = app.visionReadiness(view);
    assert.deepEqual([ready.useLocal, ready.possible, ready.route], [useLocal, possible, route], name);
  }
  const managed = app.visionReadiness(vision({ backendMode: 'brambledex', brambledexLocalVision: true }));
  assert.deepEqual([managed.managed, managed.formats, managed.accept.split(',').length], [true, 'JPG / PNG / WebP / BMP / GIF (still) · 10 MiB', 5]);
  assert.equal(app.visionReadiness(vision({ config: EXTERNAL })).providerHint, 'Enabled · sends images externally');
});

test('the image test refuses other types and sizes above the limit', () => {
  const refused15 = 'รองรับ JPG, PNG, WebP ไม่เกิน 15 MiB';
  const refused10 = 'รองรับ JPG, PNG, WebP, BMP และ GIF ภาพนิ่ง ไม่เกิน 10 MiB';
  // [type, bytes, managed, refusal]
  const cases = [
    ['image/png', 16 * MiB, false, refused15],
    ['image/png', 12 * MiB, false, null],
    ['image/png', 15 * MiB, false, null],
    ['image/gif', 1024, false, refused15],
    ['image/gif', 1024, true, null],
    ['image/png', 12 * MiB, true, refused10],
    ['image/svg+xml', 10, true, refused10],
  ];
  for (const [type, size, managed, refusal] of cases) assert.equal(app.visionFileRefusal({ type, size }, managed), refusal, `${type} ${size} ${managed}`);
});

test('model suggestions: provider-excluded models never, unconfirmed ones only without known or with show-all', () => {
  const three = [{ id: 'no-eyes', vision: false, verified: true }, { id: 'eyes', vision: true, verified: false }, { id: 'maybe' }];
  const hint = (shown) => `พบ 3 โมเดล · เลือกได้ ${shown} รายการ · ตัด 1 โมเดลที่ Provider ระบุว่าไม่รองรับภาพ (โมเดลที่ไม่ยืนยันต้องทดลองด้วยภาพจริง)`;
  assert.deepEqual(app.visionModelOptions(three, false), { options: [{ id: 'eyes', label: 'Vision likely (name match)' }], hint: hint(1) });
  assert.deepEqual(app.visionModelOptions(three, true).options.map((o) => [o.id, o.label]),
    [['eyes', 'Vision likely (name match)'], ['maybe', 'Vision unverified']]);
  assert.equal(app.visionModelOptions(three, true).hint, hint(2));
  assert.deepEqual(app.visionModelOptions([{ id: 'maybe' }, { id: 'sure', vision: true, verified: true }, { id: '' }, 'x'], false).options,
    [{ id: 'sure', label: 'Vision confirmed by provider' }]);
  assert.deepEqual(app.visionModelOptions([{ id: 'maybe' }], false).options.map((o) => o.id), ['maybe']);
  assert.equal(app.visionModelOptions(null, false).hint, 'ดึงรายชื่อจาก API เพื่อเลือกโมเดล หรือพิมพ์ Model ID ด้วยตนเอง');
});

test('the local test body and the BrambleDex vision texts', () => {
  const body = app.localVisionRequestBody('q?', 'data:image/png;base64,AA', { backendMode: 'tandrel2', selectedModelName: 'qwen.gguf' });
  assert.deepEqual([body.model, body.max_tokens, body.stream, body.temperature, body.reasoning_effort, body.messages[0].content[1].image_url.url],
    ['qwen.gguf', 256, false, 0.2, undefined, 'data:image/png;base64,AA']);
  assert.equal(app.localVisionRequestBody('q', 'd', { backendMode: 'brambledex' }).reasoning_effort, 'none');
  const texts = app.brambleDexVisionTexts({ placement: 'gpu', phase: 'ready', gpu_available: true, gpu_loaded: true,
    vram_used_mib: 900, temperature_c: 55, load_ms: 1234, cache_entries: 2, keep_resident: false });
  assert.equal(texts.route, 'Local Vision · GTX 1650 · Ready');
  assert.match(texts.advice, /^GTX 1650 · Ready · VRAM 900 MiB · 55°C · Load 1\.23s · Cache 2 ภาพ · Auto Placement/);
  assert.equal(app.brambleDexVisionTexts({ placement: 'cpu', phase: 'error' }).route, 'Local Vision · CPU Dedicated · Unavailable');
});
