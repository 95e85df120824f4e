#pragma once
// The page of the main window, which never leaves its own origin.
#include <QWebEnginePage>

namespace vellumo::shell {

// A web page that stays on vellumo://localhost: a navigation to any other address is refused
// (in the page's frames too), and no new window is ever opened. A link to an http(s) address
// that the user follows, in place or into a new window, opens in the system's browser instead.
// Lives on the main thread.
class GuardedPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  GuardedPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

}  // namespace vellumo::shell
