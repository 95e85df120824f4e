'use strict';
// The Hugging Face Hub double (the program `fake_hub_server`, VELLUMO_FAKE_HUB_SERVER) as a child
// process serving a two-shard GGUF model of its own beside an auxiliary file under "MTP/". Its
// first line tells where (`model`: hub, repo, sha, files [{path, size, sha256}] in shard order,
// auxiliary {path, size}); each command sent to it is answered by one line.
//
//   const hub = await HubServer.start();
//   await hub.hold(hub.model.files[1].path, 1_000_000);  // the body stops after 1,000,000 bytes
//   ... env: hubHooks(hub) ...
//   const requests = await hub.fileRequests();            // [{target, range}]
//   await hub.stop();
const { spawn } = require('node:child_process');
const readline = require('node:readline');

class HubServer {
  static async start() {
    const hub = new HubServer();
    hub.#child = spawn(process.env.VELLUMO_FAKE_HUB_SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    hub.#exited = new Promise((resolve) => hub.#child.once('exit', resolve));
    hub.#answers = readline.createInterface({ input: hub.#child.stdout })[Symbol.asyncIterator]();
    hub.model = await hub.#answer();
    return hub;
  }

  #child = null;
  #exited = null;
  #answers = null;
  model = null;

  async #answer() {
    const { value, done } = await this.#answers.next();
    if (done) throw new Error('the Hub double ended');
    const answer = JSON.parse(value);
    if (answer.error) throw new Error(answer.error);
    return answer;
  }

  #command(line) {
    this.#child.stdin.write(`${line}\n`);
    return this.#answer();
  }

  // From now on the file host sends `bytes` of the body of `file` and then nothing more.
  hold(file, bytes) {
    return this.#command(`hold ${file} ${bytes}`);
  }

  // From now on `file` is sent whole again.
  release(file) {
    return this.#command(`release ${file}`);
  }

  // The file host's requests so far, in order: [{target, range}] (range null without the header).
  async fileRequests() {
    return (await this.#command('requests')).requests;
  }

  // Ends the Hub; resolves once it no longer serves.
  stop() {
    this.#child.stdin.end();
    return this.#exited;
  }
}

// The application's environment that points its Hub test hooks at `hub` (plain HTTP, so no
// extra certificate).
function hubHooks(hub) {
  return { VELLUMO_TEST_HF_ROOT: hub.model.hub, VELLUMO_TEST_HF_CA_FILE: null };
}

module.exports = { HubServer, hubHooks };
