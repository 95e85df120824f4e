'use strict';
// A stand-in for the local API on 127.0.0.1:11435, the one API address the page's policy admits:
// routes set per test, CORS for the page's origin, JSON and error bodies, server-sent events
// written in pieces chosen by the test (a piece may end mid-line or mid-character) and held until
// the test lets them go, and a log of every request. Until a test sets its own, the page's
// polled routes (log, queue, token usage) answer as an idle core does.
const http = require('node:http');

const API_PORT = 11435;

const IDLE_QUEUE = {
  rejectedFull: 0, rejectedSource: 0, admissionPaused: false, pendingBySource: [], active: 0, capacity: 1,
  pending: 0, maxPending: 16, maxWaitSeconds: 120, averageServiceSeconds: null, requests: [], activeRequests: [],
};

function idleRoutes(api) {
  api.route('GET', '/v1/vellumo/logs', (req, res) => sendJson(res, 200, []));
  api.route('GET', '/v1/vellumo/queue', (req, res) => sendJson(res, 200, IDLE_QUEUE));
  api.route('GET', '/v1/vellumo/token-usage', (req, res) => sendJson(res, 200, {
    days: Number(req.query.get('days')), capturedSinceMs: null, buckets: [], unreadableRows: 0,
  }));
}

class FakeApi {
  constructor() {
    this.routes = new Map();
    this.requests = [];
    this.origin = '*';
    this.server = http.createServer((req, res) => this.handle(req, res));
    idleRoutes(this);
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(API_PORT, '127.0.0.1', () => resolve(this));
    });
  }

  close() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  reset(origin) {
    this.routes.clear();
    this.requests.length = 0;
    if (origin) this.origin = origin;
    idleRoutes(this);
  }

  // handler(request, response): request is {method, path, headers, body, json}.
  route(method, path, handler) {
    this.routes.set(`${method} ${path}`, handler);
  }

  requestsTo(path) {
    return this.requests.filter((r) => r.path === path);
  }

  cors(res) {
    res.setHeader('Access-Control-Allow-Origin', this.origin);
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, DELETE, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization');
    res.setHeader('Vary', 'Origin');
  }

  handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      this.cors(res);
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        res.end();
        return;
      }
      const url = new URL(req.url, `http://127.0.0.1:${API_PORT}`);
      const body = Buffer.concat(chunks).toString('utf8');
      let json;
      try {
        json = body ? JSON.parse(body) : undefined;
      } catch (_) {
        json = undefined;
      }
      const request = { method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body, json };
      this.requests.push(request);
      const handler = this.routes.get(`${req.method} ${url.pathname}`);
      if (!handler) {
        sendJson(res, 404, { error: { message: `No route ${req.method} ${url.pathname}` } });
        return;
      }
      Promise.resolve(handler(request, res)).catch((error) => {
        if (!res.headersSent) sendJson(res, 500, { error: { message: String(error) } });
        else res.destroy();
      });
    });
  }
}

function sendJson(res, status, value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(text);
}

// The bytes of one event stream: a "data:" line per chunk, then "data: [DONE]".
function sseBytes(chunks) {
  const text = chunks.map((c) => `data: ${typeof c === 'string' ? c : JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n';
  return Buffer.from(text, 'utf8');
}

// Cuts bytes at the given offsets (a cut may fall inside a line or a UTF-8 character).
function splitAt(bytes, offsets) {
  const pieces = [];
  let from = 0;
  for (const at of offsets) {
    pieces.push(bytes.subarray(from, at));
    from = at;
  }
  pieces.push(bytes.subarray(from));
  return pieces.filter((p) => p.length > 0);
}

// Writes pieces of an event stream one after another; before each piece it awaits
// `gate(index)` when given (a test holds the stream there), and ends the answer after the last.
async function sendEventStream(res, pieces, gate) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  res.flushHeaders();
  for (let i = 0; i < pieces.length; i++) {
    if (gate) await gate(i);
    res.write(pieces[i]);
    await new Promise((resolve) => setImmediate(resolve));
  }
  res.end();
}

// A promise the test resolves later: `held.wait` in a handler, `held.release()` in the test.
function heldGate() {
  let release;
  const wait = new Promise((resolve) => {
    release = resolve;
  });
  return { wait, release: () => release() };
}

module.exports = { FakeApi, API_PORT, IDLE_QUEUE, sendJson, sseBytes, splitAt, sendEventStream, heldGate };
