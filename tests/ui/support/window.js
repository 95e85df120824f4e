'use strict';
// The real application in a page test: `vellumo` started offscreen with a fresh data folder and
// home, the stand-in nvidia-smi first on PATH and the test engine as llama-server, its page
// reached with puppeteer-core over the browser engine's DevTools endpoint on a free port.
//
//   const window = await RunningWindow.start();
//   const version = await window.page.evaluate(() => vellumoShell.invoke('get_app_version', {}));
//   await window.close();
//
// The page is loaded once more after connecting, so that the policy violations and console
// errors of its whole load are collected (`violations()`, `consoleErrors`). ctest hands the
// programs' paths in VELLUMO_BINARY, VELLUMO_FAKE_ENGINE and VELLUMO_FAKE_NVIDIA_SMI_DIR.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const PAGE_ORIGIN = 'vellumo://localhost';
const ARTIFACTS_DIR = path.join(__dirname, '..', 'artifacts');
// Generous bounds for liveness only: the browser engine's first start can be slow.
const START_DEADLINE_MS = 120_000;
const EXIT_DEADLINE_MS = 60_000;
const POLL_MS = 200;
const VIEWPORT = { width: 1440, height: 960 };

// The browser engine's note that a policy in a <meta> element cannot carry frame-ancestors, the
// one directive the page's policy loses that way (a top-level window needs none). Not an error
// of the page.
const META_POLICY_NOTE = /'frame-ancestors' is ignored when delivered via a <meta> element/;

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest`);
  return value;
}

// A loopback port nothing listens on at the moment.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A wait that does not keep node running once everything else is done.
const deadline = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

// Records every policy violation of a document from its start, where the page test reads it.
function recordViolations() {
  window.__testViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__testViolations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
  });
}

// The saved route that selects the managed local engine (the test engine) instead of a first
// run's BrambleDex, so that a model can be loaded and chat requests reach it.
const LOCAL_ROUTE = JSON.stringify({
  mode: 'local', baseUrl: 'http://127.0.0.1:11436/v1', model: 'local-model', runtimeSelectionVersion: 1,
});

// Writes a GGUF file (the test engine loads any file) of `sizeBytes` into `folder`: its magic,
// the rest sparse (a hole the file system does not store); answers its path.
function tinyModel(folder, name = 'tiny model.gguf', sizeBytes = 4096) {
  fs.mkdirSync(folder, { recursive: true });
  const model = path.join(folder, name);
  fs.writeFileSync(model, Buffer.from('GGUF'));
  fs.truncateSync(model, sizeBytes);
  return model;
}

// Whether a process `pid` still runs.
function processRuns(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Whether a listener can bind `port` on 127.0.0.1 now (it is let go at once).
function bindable(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// Runs `action` and waits until the status line (or the element `selector`) has shown `wanted`
// since it began: a runtime refresh may replace a line within one poll, so every text it shows
// is recorded.
async function actAndWaitStatusShown(page, action, wanted, { selector = '#chatStatusText', timeout = 60_000 } = {}) {
  await page.evaluate((watched) => {
    window.statusShown_ = [];
    const element = document.querySelector(watched);
    new MutationObserver(() => window.statusShown_.push(element.textContent))
      .observe(element, { childList: true, characterData: true, subtree: true });
  }, selector);
  await action();
  await page.waitForFunction((expected) => window.statusShown_.includes(expected), { polling: 100, timeout }, wanted)
    .catch(async (error) => {
      const shown = await page.evaluate(() => window.statusShown_);
      throw new Error(`${error.message}: ${selector} showed ${JSON.stringify(shown)}`);
    });
}

// The arguments of start_local_model for `modelPath` with an 8K context on one slot.
function localLoadArgs(modelPath) {
  return {
    modelPath, context: 8192, parallelSlots: 1, flashAttention: false,
    speculativeDecoding: false, speculativeMode: 'none', draftModelPath: '', draftTokens: 0,
    performanceMode: 'auto', forceReload: false,
  };
}

class RunningWindow {
  // Starts the application and connects to its page. `env` adds to (or, with null, removes
  // from) the application's environment; `appData` names files (and their text) of the data
  // folder LOCALAPPDATA/Vellumo that the application finds at its start; `nvidiaSmi` names
  // files of the stand-in nvidia-smi's scenario folder there at the start (`nvidiaSmiScenario`);
  // `engineScenario`, when given, is the test engine's scenario (tests/fakes/README.md).
  static async start({ env = {}, appData = {}, nvidiaSmi = {}, engineScenario = null } = {}) {
    const window = new RunningWindow();
    try {
      window.#plant(path.join(window.localAppData, 'Vellumo'), appData);
      window.#plant(window.nvidiaSmiScenario, nvidiaSmi);
      window.#env = engineScenario ? { ...env, FAKE_LLAMA_SERVER_SCENARIO: window.#writeScenario(engineScenario) } : env;
      await window.#launch(window.#env);
      await window.#connect();
    } catch (error) {
      await window.close();
      throw new Error(`${error.message}\nApplication output:\n${window.output()}`);
    }
    return window;
  }

  #root = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumo-ui-'));
  #env = {};
  #child = null;
  #exited = null;
  #browser = null;
  page = null;
  consoleErrors = [];
  devtoolsPort = 0;

  // The folders the application was given: LOCALAPPDATA and HOME, and a scratch folder.
  get localAppData() { return path.join(this.#root, 'LocalAppData'); }
  get scratch() { return path.join(this.#root, 'scratch'); }
  get home() { return path.join(this.#root, 'home'); }
  // The stand-in nvidia-smi's scenario folder: a test writes <kind>.stdout there (see
  // tests/fakes/README.md), read afresh by every run of the program.
  get nvidiaSmiScenario() { return path.join(this.#root, 'nvidia-smi'); }

  // The events of the data folder's diagnostics.jsonl, in order.
  diagnosticEvents() {
    const file = path.join(this.localAppData, 'Vellumo', 'diagnostics.jsonl');
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).event);
  }

  // The saved window-layout.json, or null while there is none.
  windowLayout() {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.localAppData, 'Vellumo', 'window-layout.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  // What the application wrote to standard output and standard error so far.
  output() {
    return this.#readOwn('output.txt') + this.standardError();
  }

  // What the application wrote to standard error so far.
  standardError() {
    return this.#readOwn('errors.txt');
  }

  // The pid of the application's own process (its browser processes are its children).
  get pid() {
    return this.#child.pid;
  }

  // The application's end by itself: { code, signal } once it has ended, null when it still
  // runs after `ms`.
  async waitForExit(ms = EXIT_DEADLINE_MS) {
    const ended = await Promise.race([this.#exited, deadline(ms).then(() => false)]);
    return ended ? { code: this.#child.exitCode, signal: this.#child.signalCode } : null;
  }

  // The policy violations of the page's current document, in order.
  async violations() {
    return this.page.evaluate(() => window.__testViolations);
  }

  // Saves a screenshot of the page as tests/ui/artifacts/<name>.png.
  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await this.page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}.png`) });
  }

  // Ends the application and starts it again on the same folders and environment, its page
  // reconnected: what a user's restart keeps (the data folder, the page's storage) is there for
  // the new start.
  async restart() {
    await this.#stop();
    this.consoleErrors = [];
    try {
      await this.#launch(this.#env);
      await this.#connect();
    } catch (error) {
      throw new Error(`${error.message}\nApplication output:\n${this.output()}`);
    }
  }

  // The application's own quit (SIGTERM, as the tray's Quit), its folders kept; answers how it
  // ended.
  async quit() {
    if (this.#browser) await this.#browser.disconnect().catch(() => {});
    this.#browser = null;
    this.#child.kill('SIGTERM');
    return this.waitForExit();
  }

  // Disconnects, ends the application and everything it started, and removes its folders.
  async close() {
    await this.#stop();
    fs.rmSync(this.#root, { recursive: true, force: true });
  }

  async #stop() {
    if (this.#browser) await this.#browser.disconnect().catch(() => {});
    this.#browser = null;
    if (this.#child && this.#child.exitCode === null && this.#child.signalCode === null) {
      // The application's quit: it stops what it started, then the rest of its group goes.
      this.#child.kill('SIGTERM');
      const ended = await Promise.race([this.#exited, deadline(EXIT_DEADLINE_MS).then(() => false)]);
      this.#signalTree('SIGKILL');
      if (ended === false) await this.#exited;
    } else if (this.#child) {
      this.#signalTree('SIGKILL');
    }
    this.#child = null;
  }

  #readOwn(name) {
    try {
      return fs.readFileSync(path.join(this.#root, name), 'utf8');
    } catch {
      return '';
    }
  }

  #plant(folder, files) {
    fs.mkdirSync(folder, { recursive: true });
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), text);
  }

  // The scenario's file in the window's folder, for the engines the application starts.
  #writeScenario(scenario) {
    const file = path.join(this.#root, 'engine-scenario.json');
    fs.writeFileSync(file, JSON.stringify(scenario));
    return file;
  }

  async #launch(extra) {
    fs.mkdirSync(this.home, { recursive: true });
    const scenario = this.nvidiaSmiScenario;
    fs.mkdirSync(scenario, { recursive: true });
    this.devtoolsPort = await freePort();
    const env = {
      ...process.env,
      QT_QPA_PLATFORM: 'offscreen',
      LOCALAPPDATA: this.localAppData,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      PATH: `${requiredEnv('VELLUMO_FAKE_NVIDIA_SMI_DIR')}${path.delimiter}${process.env.PATH}`,
      FAKE_NVIDIA_SMI_SCENARIO: scenario,
      VELLUMO_LLAMA_SERVER: requiredEnv('VELLUMO_FAKE_ENGINE'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.devtoolsPort}`,
    };
    for (const [name, value] of Object.entries(extra)) {
      if (value === null) delete env[name];
      else env[name] = value;
    }
    const output = fs.openSync(path.join(this.#root, 'output.txt'), 'a');
    const errors = fs.openSync(path.join(this.#root, 'errors.txt'), 'a');
    // A process group of its own, so the application and every child it started end together.
    this.#child = spawn(requiredEnv('VELLUMO_BINARY'), [], {
      env,
      detached: true,
      stdio: ['ignore', output, errors],
    });
    fs.closeSync(output);
    fs.closeSync(errors);
    this.#exited = new Promise((resolve) => this.#child.once('exit', () => resolve(true)));
  }

  async #connect() {
    const browserURL = `http://127.0.0.1:${this.devtoolsPort}`;
    const deadline = Date.now() + START_DEADLINE_MS;
    for (;;) {
      if (this.#child.exitCode !== null) throw new Error('The application ended early');
      if (Date.now() > deadline) throw new Error('The DevTools endpoint did not answer in time');
      try {
        this.#browser = await puppeteer.connect({ browserURL, defaultViewport: null });
        break;
      } catch {
        await sleep(POLL_MS);
      }
    }
    const target = await this.#browser.waitForTarget(
      (candidate) => candidate.type() === 'page' && candidate.url().startsWith(PAGE_ORIGIN),
      { timeout: Math.max(1, deadline - Date.now()) });
    this.page = await target.page();
    this.page.on('console', (message) => {
      if (message.type() === 'error' && !META_POLICY_NOTE.test(message.text())) {
        this.consoleErrors.push(message.text());
      }
    });
    this.page.on('pageerror', (error) => this.consoleErrors.push(String(error)));
    // The size the page's screenshots are reviewed at, whatever size the window starts with.
    await this.page.setViewport(VIEWPORT);
    await this.page.evaluateOnNewDocument(recordViolations);
    // The load may wait for a busy machine as long as the start may.
    await this.page.reload({ waitUntil: 'load', timeout: Math.max(1, deadline - Date.now()) })
      .catch(async (error) => {
        const state = await this.page.evaluate(() => document.readyState).catch((why) => String(why));
        throw new Error(`${error.message} (the document's state: ${state})`);
      });
  }

  #signalTree(signal) {
    try {
      process.kill(-this.#child.pid, signal);
    } catch {
      // The group has ended already.
    }
  }
}

module.exports = {
  RunningWindow, PAGE_ORIGIN, LOCAL_ROUTE, freePort, tinyModel, localLoadArgs, processRuns, actAndWaitStatusShown,
  requiredEnv, bindable,
};
