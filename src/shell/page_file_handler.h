#pragma once
// Serves the embedded page's files on vellumo://localhost.
#include <QWebEngineUrlSchemeHandler>

namespace vellumo::shell {

// Answers GET requests for vellumo://localhost/<path> with the file <path> of the ui/ folder
// embedded in the executable ("/" is "/index.html"), and "/qwebchannel.js" with Qt's web
// channel script. Another host or method is denied; an unknown file is not found. Paths are
// normalised first, so no request reaches a resource outside those two.
// Called by the browser engine on the main thread.
class PageFileHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace vellumo::shell
