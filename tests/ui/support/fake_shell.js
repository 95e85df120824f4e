'use strict';
// A stand-in for the shell's window.vellumoShell, installed in the page before its scripts:
// `invoke(command, args)` answers from a table of values and error texts (or holds the answer
// until the test releases it) and logs every call; `listen(event, handler)` records handlers that
// the test reaches with `emit`. Without a spec the page runs with no bridge at all.

// spec: { answers: {command: value}, errors: {command: text}, hold: [command], listen: bool }
function fakeShellSource(spec) {
  return `(() => {
  const spec = ${JSON.stringify(spec)};
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const answers = Object.assign({}, spec.answers);
  const errors = Object.assign({}, spec.errors);
  const holds = new Set(spec.hold || []);
  const held = [];
  const listeners = {};
  const calls = [];
  function settle(command, resolve, reject) {
    if (Object.prototype.hasOwnProperty.call(errors, command)) reject(errors[command]);
    else if (Object.prototype.hasOwnProperty.call(answers, command)) resolve(copy(answers[command]));
    else reject('Command ' + command + ' not found');
  }
  window.__fakeShell = {
    calls,
    listeners,
    setAnswer(command, value) {
      delete errors[command];
      answers[command] = value;
    },
    setError(command, text) {
      errors[command] = text;
    },
    hold(command) {
      holds.add(command);
    },
    // Answers every held call of the command from the current table and stops holding it.
    release(command) {
      holds.delete(command);
      for (let i = held.length - 1; i >= 0; i--) {
        if (held[i].command !== command) continue;
        const [call] = held.splice(i, 1);
        settle(command, call.resolve, call.reject);
      }
    },
    heldCount: (command) => held.filter((h) => h.command === command).length,
    emit(event, payload) {
      for (const handler of (listeners[event] || []).slice()) handler(copy(payload));
      return (listeners[event] || []).length;
    },
  };
  const shell = {
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      return new Promise((resolve, reject) => {
        if (holds.has(command)) held.push({ command, resolve, reject });
        else settle(command, resolve, reject);
      });
    },
  };
  if (spec.listen !== false) {
    shell.listen = (event, handler) => {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = (listeners[event] || []).filter((h) => h !== handler);
      });
    };
  }
  window.vellumoShell = shell;
})();`;
}

module.exports = { fakeShellSource };
