#pragma once
// Serves the embedded page's files on vellumo://localhost.
#include <string>

#include <QWebEngineUrlSchemeHandler>

#include "shell/assets/embedded_ui_asset_set.h"

namespace vellumo::shell {

// Answers GET requests for vellumo://localhost/<path> from the embedded page's files
// (serve_page_request: fallbacks to index.html, the content type of the extension, the content
// security policy in every HTML page's head). Another host or method is denied. Every request
// decompresses its file afresh; no file is read from disk. Called by the browser engine on the main
// thread.
class PageFileHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  // `assets` and `policy` (the configured policy, completed per page) are held by the shell
  // context, which outlives the handler.
  PageFileHandler(const EmbeddedUiAssetSet& assets, const std::string& policy, QObject* parent);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const EmbeddedUiAssetSet& assets_;
  const std::string& policy_;
};

}  // namespace vellumo::shell
