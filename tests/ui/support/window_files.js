'use strict';
// The files of ui/ as the shell serves them: their bytes, the hash of each script, the content
// security policy they are served under, and a served HTML page (its policy first in its head).
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const UI_DIR = path.join(__dirname, '..', '..', '..', 'ui');

// The path of every file under ui/, with "/" between folders, in ascending order.
function uiFiles(dir = UI_DIR, prefix = '') {
  const files = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const name = `${prefix}${entry.name}`;
    if (entry.isDirectory()) files.push(...uiFiles(path.join(dir, entry.name), `${name}/`));
    else if (entry.isFile()) files.push(name);
  }
  return files.sort();
}

function uiFile(name) {
  return fs.readFileSync(path.join(UI_DIR, name));
}

// "'sha256-<base64>'" over the script's bytes with CR LF and then lone CR turned into LF.
function scriptHash(bytes) {
  const text = bytes.toString('latin1').replace(/\r\n/g, '\n').replace(/\r/g, '\n');
  const digest = crypto.createHash('sha256').update(Buffer.from(text, 'latin1')).digest('base64');
  return `'sha256-${digest}'`;
}

// The policy the page must be served under, written out here on its own: the fixed directives,
// connections only to the page's origin and the local API, and one hash per script of ui/.
function expectedPolicy() {
  const hashes = uiFiles().filter((name) => name.endsWith('.js')).map((name) => scriptHash(uiFile(name)));
  return [
    `default-src 'self'`,
    [`script-src 'self'`, ...hashes.sort()].join(' '),
    `style-src 'self' 'unsafe-inline'`,
    `img-src 'self' data: blob:`,
    `font-src 'self'`,
    `connect-src 'self' http://127.0.0.1:11435 ws://127.0.0.1:11435`,
    `object-src 'none'`,
    `base-uri 'none'`,
    `frame-ancestors 'none'`,
  ].join('; ');
}

// The bytes the shell serves for ui/<name>: the file itself, and for an HTML page the policy
// as a <meta> element right after its <head> start tag.
function servedFile(name, policy) {
  const bytes = uiFile(name);
  if (!name.endsWith('.html')) return bytes;
  const text = bytes.toString('latin1');
  const head = /<head(\s[^>]*)?>/i.exec(text);
  const at = head ? head.index + head[0].length : 0;
  const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}">`;
  return Buffer.from(text.slice(0, at) + meta + text.slice(at), 'latin1');
}

module.exports = { uiFiles, uiFile, scriptHash, expectedPolicy, servedFile };
