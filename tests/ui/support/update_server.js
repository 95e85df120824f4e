'use strict';
// The update server double (the program `fake_update_server`, VELLUMO_FAKE_UPDATE_SERVER) as a
// child process: its first line tells where it serves (`release`: manifestUrl, caFile, pubkey,
// installerFile, installerBytes); every line sent to it is answered with the request counts so
// far.
//
//   const server = await UpdateServer.start();
//   await server.serveManifestOf('0.7.34');   // the manifest names the running version
//   ... env: updateHooks(server) ...
//   await server.stop();
const { spawn } = require('node:child_process');
const readline = require('node:readline');

class UpdateServer {
  static async start() {
    const server = new UpdateServer();
    server.#child = spawn(process.env.VELLUMO_FAKE_UPDATE_SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    server.#exited = new Promise((resolve) => server.#child.once('exit', resolve));
    server.#lines = readline.createInterface({ input: server.#child.stdout })[Symbol.asyncIterator]();
    server.release = await server.#next();
    return server;
  }

  #child = null;
  #exited = null;
  #lines = null;
  release = null;

  async #next() {
    const { value, done } = await this.#lines.next();
    if (done) throw new Error('the update server ended');
    return JSON.parse(value);
  }

  counts() {
    this.#child.stdin.write('counts\n');
    return this.#next();
  }

  // From now on the manifest names `version`, for the same signed installer of 0.7.35.
  serveManifestOf(version) {
    this.#child.stdin.write(`manifest ${version}\n`);
    return this.#next();
  }

  // Ends the server; resolves once it no longer serves.
  stop() {
    this.#child.stdin.end();
    return this.#exited;
  }
}

// The application's environment that points its update test hooks at `server`.
function updateHooks(server) {
  return {
    VELLUMO_TEST_UPDATE_ENDPOINT: server.release.manifestUrl,
    VELLUMO_TEST_UPDATE_PUBKEY: server.release.pubkey,
    VELLUMO_TEST_UPDATE_CA_FILE: server.release.caFile,
  };
}

module.exports = { UpdateServer, updateHooks };
