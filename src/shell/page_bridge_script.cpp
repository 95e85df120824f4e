/*
 * Builds the script that gives the page its `vellumoShell` object, whose calls cross the web
 * channel to the bridge. Both `invoke` and `listen` wait for one promise that resolves when the
 * channel is ready, so the page may call them at once. Arguments and answers travel as JSON text;
 * an answer with an `error` member rejects the call, and a missing value becomes null. An event's
 * text is parsed anew for each handler, so handlers share no payload object, and one that throws
 * does not stop the rest.
 */
#include "shell/page_bridge_script.h"

#include <QFile>
#include <QString>

#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

// The page's side of the bridge, after Qt's channel code inside the same function scope.
constexpr char kShellObject[] = R"js(
  const bridgeReady = new Promise((resolve) => {
    const channel = new QWebChannel(qt.webChannelTransport, (ready) => {
      const bridge = ready.objects.vellumo;
      bridge.attach();
      bridge.pageEvent.connect(deliver);
      resolve(bridge);
    });
    // The transport outlives a reload: a response that no call of this document waits for
    // answers a call of the document before, and is dropped.
    const handleResponse = channel.handleResponse;
    channel.handleResponse = (message) => {
      if (typeof channel.execCallbacks[message.id] === 'function') handleResponse(message);
    };
  });
  const handlers = new Map();

  function deliver(name, payloadText) {
    const list = handlers.get(name);
    if (!list) return;
    for (const handler of list.slice()) {
      try {
        handler(JSON.parse(payloadText));
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  function invoke(command, args) {
    return bridgeReady.then((bridge) => new Promise((resolve, reject) => {
      let argsText;
      try {
        argsText = args === undefined ? '{}' : JSON.stringify(args);
      } catch (error) {
        reject(String(error));
        return;
      }
      bridge.invoke(String(command), argsText, (envelopeText) => {
        const envelope = JSON.parse(envelopeText);
        if (Object.prototype.hasOwnProperty.call(envelope, 'error')) reject(envelope.error);
        else resolve(envelope.value === undefined ? null : envelope.value);
      });
    }));
  }

  function listen(event, handler) {
    const name = String(event);
    return bridgeReady.then((bridge) => new Promise((resolve, reject) => {
      bridge.listen(name, (granted) => {
        if (!granted) {
          reject('Command listen not allowed by ACL');
          return;
        }
        const entry = (payload) => handler(payload);
        handlers.set(name, [...(handlers.get(name) || []), entry]);
        let listening = true;
        resolve(() => {
          if (!listening) return;
          listening = false;
          handlers.set(name, handlers.get(name).filter((other) => other !== entry));
          bridge.unlisten(name);
        });
      });
    }));
  }

  Object.defineProperty(window, 'vellumoShell', {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
)js";

// Qt's client code for the channel, read from Qt's resources; it defines the `QWebChannel` that
// the shell object uses.
QString channel_code() {
  QFile file(":/qtwebchannel/qwebchannel.js");
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

QWebEngineScript page_bridge_script() {
  // The `return` is legal only inside the wrapping function and ends the whole script there, so a
  // document with another scheme or host gets no `vellumoShell`.
  const QString origin_check =
      QString("if (location.protocol !== '%1:' || location.host !== '%2') return;\n")
          .arg(page_scheme, page_host);
  QWebEngineScript script;
  script.setName("vellumoShell");
  // This runs before the document's own scripts, which can therefore use the object from their
  // first line.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // The page's scripts run in the main world; an object defined in an isolated world would be
  // invisible to them.
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  // 'use strict' has to be the function's first statement to take effect, so the origin check
  // follows it.
  script.setSourceCode("(function () {\n'use strict';\n" + origin_check + channel_code() +
                       QString::fromUtf8(kShellObject) + "})();\n");
  return script;
}

}  // namespace vellumo::shell
