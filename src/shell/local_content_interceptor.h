#pragma once
// Keeps remote content out of the page.
#include <QWebEngineUrlRequestInterceptor>

namespace vellumo::shell {

// Blocks every request of the page except those for its own origin (vellumo://localhost) and
// for the application's local HTTP API on 127.0.0.1:11435 (HTTP and WebSocket), which the page
// calls directly. Called by the browser engine on its IO thread; keeps no state.
class LocalContentInterceptor final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace vellumo::shell
