/*
 * Declares the page's scheme, recognises its origin and builds its start URL from the same two
 * constants.
 */
#include "shell/page_scheme.h"

#include <QWebEngineUrlScheme>

namespace vellumo::shell {

void register_page_scheme() {
  QWebEngineUrlScheme scheme(page_scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_page_url(const QUrl& url) {
  return url.scheme() == QLatin1String(page_scheme) && url.host() == QLatin1String(page_host) &&
         url.port() == -1;
}

QUrl page_start_url() {
  QUrl url;
  url.setScheme(page_scheme);
  url.setHost(page_host);
  url.setPath("/index.html");
  return url;
}

}  // namespace vellumo::shell
