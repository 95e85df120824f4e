'use strict';
// Page runs: ui/ served alone on 127.0.0.1 under the shell's content security policy, opened in
// headless Debian Chromium off the network at 1440x960, with the fake shell and the virtual clock
// installed before the page's scripts. Policy violations, page errors and failed console lines
// are collected; a test fails on any of them (`assertClean`).
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { before, after } = require('node:test');
const puppeteer = require('puppeteer-core');
const { fakeShellSource } = require('./fake_shell');
const { fakeClockSource } = require('./fake_clock');
const { FakeApi } = require('./fake_api');

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');
const ARTIFACTS_DIR = path.resolve(__dirname, '..', 'artifacts');
const VIEWPORT = { width: 1440, height: 960 };
// Wednesday 15 January 2025, 09:30:00 UTC: the virtual clock's start in every page run.
const VIRTUAL_START_MS = Date.UTC(2025, 0, 15, 9, 30, 0);

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// The policy the shell sends with the page, from the one file its build writes.
function pagePolicy() {
  const file = process.env.VELLUMO_PAGE_POLICY_FILE;
  if (!file) throw new Error('VELLUMO_PAGE_POLICY_FILE is not set: the shell build writes the page policy there');
  return fs.readFileSync(file, 'utf8').trim();
}

function startPageServer() {
  const policy = pagePolicy();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.join(UI_DIR, name);
    const type = CONTENT_TYPES[path.extname(file)];
    if (!file.startsWith(UI_DIR + path.sep) || !type || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

function chromiumPath() {
  for (const candidate of [process.env.VELLUMO_CHROMIUM, '/usr/lib/chromium/chromium', '/usr/bin/chromium']) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('Debian chromium is not installed (scripts/bootstrap installs it)');
}

// Chromium with nothing of its own on the network: no background networking, component updates,
// sync or phishing checks, and every host but the loopback address unresolvable.
function launchBrowser() {
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--disable-extensions',
    '--disable-domain-reliability',
    '--disable-client-side-phishing-detection',
    '--disable-features=Translate,OptimizationHints,MediaRouter',
    '--no-first-run',
    '--no-default-browser-check',
    '--no-pings',
    '--metrics-recording-only',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    '--lang=en-US',
    `--window-size=${VIEWPORT.width},${VIEWPORT.height}`,
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    defaultViewport: VIEWPORT,
    env: Object.assign({}, process.env, { TZ: 'UTC', LANG: 'en_US.UTF-8' }),
  });
}

// The page harness of one test file: one browser, one page server, the fake local API the page
// polls (`api`, idle until a test sets its routes), a fresh browser context per opened page.
class PageHarness {
  async start() {
    const { server, origin } = await startPageServer();
    this.server = server;
    this.origin = origin;
    this.api = await new FakeApi().listen();
    this.api.reset(origin);
    this.browser = await launchBrowser();
    return this;
  }

  async stop() {
    if (this.context) await this.context.close().catch(() => {});
    if (this.browser) await this.browser.close();
    if (this.api) await this.api.close();
    if (this.server) await new Promise((resolve) => this.server.close(() => resolve()));
  }

  // Opens the page. options: shell (fake shell spec, or null for no bridge), storage (local
  // storage items set before the first load), clock (false for real time).
  async open(options = {}) {
    if (this.context) await this.context.close().catch(() => {});
    this.context = await this.browser.createBrowserContext();
    const page = await this.context.newPage();
    const problems = [];
    page.on('console', (message) => {
      const text = message.text();
      if (/Content Security Policy|Refused to/i.test(text) || message.type() === 'error') {
        problems.push(`console ${message.type()}: ${text}`);
      }
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page.evaluateOnNewDocument(`document.addEventListener('securitypolicyviolation', (e) => {
      console.error('Content Security Policy violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });`);
    if (options.storage) {
      await page.evaluateOnNewDocument(`(() => {
        if (sessionStorage.getItem('__seeded')) return;
        const items = ${JSON.stringify(options.storage)};
        for (const key of Object.keys(items)) localStorage.setItem(key, items[key]);
        sessionStorage.setItem('__seeded', '1');
      })();`);
    }
    if (options.clock !== false) await page.evaluateOnNewDocument(fakeClockSource(VIRTUAL_START_MS));
    if (options.shell !== null) await page.evaluateOnNewDocument(fakeShellSource(options.shell || {}));
    await page.goto(`${this.origin}/`, { waitUntil: 'load' });
    return new OpenPage(page, problems);
  }
}

// The harness of the test file that calls this: started before its first test, stopped after its
// last.
function fileHarness() {
  const harness = new PageHarness();
  before(() => harness.start());
  after(() => harness.stop());
  return harness;
}

class OpenPage {
  constructor(page, problems) {
    this.page = page;
    this.problems = problems;
  }

  // Waits until start-up has set the status line (its first text is the markup's).
  started() {
    return this.waitFor(() => document.getElementById('chatStatusText').textContent !== 'Backend not connected');
  }

  text(selector) {
    return this.page.$eval(selector, (el) => el.textContent);
  }

  calls() {
    return this.page.evaluate(() => window.__fakeShell.calls);
  }

  async callsOf(command) {
    return (await this.calls()).filter((c) => c.command === command);
  }

  shell(method, ...args) {
    return this.page.evaluate((m, a) => window.__fakeShell[m](...a), method, args);
  }

  emit(event, payload) {
    return this.shell('emit', event, payload);
  }

  advance(ms) {
    return this.page.evaluate((n) => window.__clock.advance(n), ms);
  }

  // Waits until fn (evaluated in the page) answers a truthy value.
  waitFor(fn, ...args) {
    return this.page.waitForFunction(fn, { timeout: 10000 }, ...args);
  }

  waitForText(selector, text) {
    return this.page.waitForFunction(
      (s, t) => document.querySelector(s) && document.querySelector(s).textContent === t,
      { timeout: 10000 },
      selector,
      text,
    );
  }

  storage(key) {
    return this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await this.page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}.png`) });
  }

  // The browser reports every non-2xx answer and refused connection of a fetch as a console
  // error of the resource; a test that causes them on purpose drops them before `assertClean`.
  dropFailedLoads() {
    const kept = this.problems.filter((p) => !/Failed to load resource/.test(p));
    this.problems.splice(0, this.problems.length, ...kept);
  }

  assertClean() {
    if (this.problems.length) throw new Error('page problems:\n' + this.problems.join('\n'));
  }
}

module.exports = { PageHarness, fileHarness, VIRTUAL_START_MS, VIEWPORT };
