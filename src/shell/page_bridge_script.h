#pragma once
// The page's way to the shell: the script that gives the page `window.vellumoShell`.
#include <QWebEngineScript>

namespace vellumo::shell {

// A script run at the creation of each document of the main frame, in the page's main world
// before any script of the page, that defines `window.vellumoShell` on the page's own origin
// only (vellumo://localhost; elsewhere it does nothing). It carries Qt's web channel code,
// scoped to itself, so the page loads nothing for it and gets no other global. The object is
// frozen and has exactly two members:
//   invoke(command, args) -> a promise of the command's answer (JSON; null for no value),
//     rejected with the command's error text as a plain string; `args` is sent as JSON ({} when
//     undefined), a value JSON cannot hold rejects with the serialiser's text;
//   listen(event, handler) -> a promise of the unlisten function, once the subscription is in
//     place; each event of that name then reaches `handler` with its payload (parsed JSON, a
//     copy per handler), every handler of the name in subscription order, events in emission
//     order; the unlisten function drops the handler at once. A refused subscription rejects
//     with "Command listen not allowed by ACL".
// Calls and subscriptions made before the channel is ready wait for it. The bridge object it
// talks to is WindowBridge, published as "vellumo". REQUIRES: a QApplication exists.
QWebEngineScript page_bridge_script();

}  // namespace vellumo::shell
