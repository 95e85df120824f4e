'use strict';
// An X display of a test's own: Xvfb on a free display number with the tray host trayer on it,
// driven with xdotool, its screen saved with xwd as a PNG. The application joins it through
// `env` (Qt's xcb platform, no session bus, so Qt embeds its tray icon in trayer).
//
//   const display = await XDisplay.start();
//   const window = await RunningWindow.start({ env: display.env });
//   await display.xdotool('search', '--name', 'local inference runtime');
//   await display.close();
const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const ARTIFACTS_DIR = path.join(__dirname, '..', 'artifacts');
const START_DEADLINE_MS = 30_000;
const POLL_MS = 200;
// A trayer that shows no window (seen once in a while, for no reason it tells) is started again.
const TRAYER_ATTEMPTS = 3;
const SCREEN = '1920x1080x24';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs `program` with `args` on `env`; answers its standard output, rejects with its error
// output when it fails.
function run(program, args, env, encoding = 'utf8') {
  return new Promise((resolve, reject) => {
    execFile(program, args, { env, encoding, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(' ')}: ${error.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

// The display number Xvfb writes to its descriptor 3 once it accepts clients.
function displayNumber(xvfb) {
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with code ${code}`)));
  });
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An xwd dump of a true-colour screen (24 or 32 bits per pixel) as a PNG.
function xwdToPng(xwd) {
  const field = (index) => xwd.readUInt32BE(index * 4);
  const [headerSize, width, height, byteOrder] = [field(0), field(4), field(5), field(7)];
  const [bitsPerPixel, bytesPerLine, ncolors] = [field(11), field(12), field(19)];
  const masks = [field(14), field(15), field(16)];
  if (bitsPerPixel !== 24 && bitsPerPixel !== 32) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const bytesPerPixel = bitsPerPixel / 8;
  const pixels = headerSize + ncolors * 12;
  const shift = (mask) => Math.clz32(1) - Math.clz32(mask & -mask);
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y += 1) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      const at = pixels + y * bytesPerLine + x * bytesPerPixel;
      const pixel = byteOrder === 0 ? xwd.readUIntLE(at, bytesPerPixel) : xwd.readUIntBE(at, bytesPerPixel);
      masks.forEach((mask, channel) => {
        rows[row + 1 + x * 3 + channel] = (pixel & mask) >>> shift(mask);
      });
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', zlib.deflateSync(rows)), pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

class XDisplay {
  // Starts Xvfb and trayer; answers once trayer's window is on the screen.
  static async start() {
    const display = new XDisplay();
    try {
      await display.#launch();
    } catch (error) {
      await display.close();
      throw error;
    }
    return display;
  }

  #xvfb = null;
  #trayer = null;
  name = '';

  // What the application's environment needs to show its window and tray icon here.
  get env() {
    return { DISPLAY: this.name, QT_QPA_PLATFORM: 'xcb', DBUS_SESSION_BUS_ADDRESS: 'disabled:', XAUTHORITY: null };
  }

  // Runs xdotool on this display; answers its output, or '' when it finds nothing.
  async xdotool(...args) {
    try {
      return (await run('xdotool', args, this.#childEnv())).trim();
    } catch (error) {
      if (args[0] === 'search') return '';
      throw error;
    }
  }

  // The windows xdotool finds with `args` (after "search"), once there is one; rejects when
  // none shows within the deadline.
  async waitForWindows(...args) {
    const deadline = Date.now() + START_DEADLINE_MS * 4;
    for (;;) {
      const found = await this.xdotool('search', ...args);
      if (found) return found.split('\n');
      if (Date.now() > deadline) throw new Error(`no window for xdotool search ${args.join(' ')}`);
      await sleep(POLL_MS);
    }
  }

  // The window's position and size: { x, y, width, height }.
  async geometry(windowId) {
    const shell = await this.xdotool('getwindowgeometry', '--shell', windowId);
    const values = Object.fromEntries(shell.split('\n').map((line) => line.split('=')));
    return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
  }

  // Saves the whole screen as tests/ui/artifacts/<name>.png.
  async screenshot(name) {
    const xwd = await run('xwd', ['-root', '-silent'], this.#childEnv(), 'buffer');
    fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS_DIR, `${name}.png`), xwdToPng(xwd));
  }

  async close() {
    for (const child of [this.#trayer, this.#xvfb]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
    }
  }

  #childEnv() {
    const env = { ...process.env, DISPLAY: this.name };
    delete env.XAUTHORITY;
    return env;
  }

  async #launch() {
    this.#xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    this.name = `:${await displayNumber(this.#xvfb)}`;
    const told = [];
    for (let attempt = 0; attempt < TRAYER_ATTEMPTS; ++attempt) {
      if (await this.#startTrayer(told)) return;
    }
    throw new Error(`trayer never showed its window: ${JSON.stringify(told.join(''))}`);
  }

  // Starts trayer; answers whether its window showed. One that ends or shows nothing within the
  // start deadline is stopped, and what it wrote on standard error is added to `told`.
  async #startTrayer(told) {
    const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request',
      '--height', '32', '--expand', 'true', '--transparent', 'false', '--tint', '0x404040'], {
      env: this.#childEnv(), stdio: ['ignore', 'ignore', 'pipe'],
    });
    trayer.stderr.on('data', (chunk) => told.push(chunk.toString()));
    this.#trayer = trayer;
    const deadline = Date.now() + START_DEADLINE_MS;
    while (trayer.exitCode === null && trayer.signalCode === null && Date.now() < deadline) {
      if (await this.xdotool('search', '--class', 'trayer')) return true;
      await sleep(POLL_MS);
    }
    if (trayer.exitCode === null && trayer.signalCode === null) {
      const ended = new Promise((resolve) => trayer.once('exit', resolve));
      trayer.kill('SIGTERM');
      await ended;
    }
    return false;
  }
}

module.exports = { XDisplay };
