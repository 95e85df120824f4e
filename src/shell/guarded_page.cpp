#include "shell/guarded_page.h"

#include <QWebEngineNewWindowRequest>

#include "platform/open_url.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

// Hands a web address the user chose to the system's browser; other schemes are dropped.
void open_in_browser_when_web(const QUrl& url) {
  if (url.scheme() == "http" || url.scheme() == "https") {
    (void)platform::open_url_in_browser(url.toString(QUrl::FullyEncoded).toStdString());
  }
}

}  // namespace

GuardedPage::GuardedPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  // Not opening the request (no openIn) drops the new window.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    if (request.isUserInitiated()) open_in_browser_when_web(request.requestedUrl());
  });
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                          bool is_main_frame) {
  if (is_page_url(url)) return true;
  if (type == NavigationTypeLinkClicked && is_main_frame) open_in_browser_when_web(url);
  return false;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace vellumo::shell
