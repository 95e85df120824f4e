/*
 * Decides on each request from its URL alone.
 */
#include "shell/local_content_interceptor.h"

#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

constexpr int local_api_port = 11435;

bool is_local_api_url(const QUrl& url) {
  // The host is compared as text, so "localhost" fails; a URL without an explicit port gives -1
  // and fails too.
  return (url.scheme() == "http" || url.scheme() == "ws") && url.host() == "127.0.0.1" &&
         url.port() == local_api_port;
}

}  // namespace

void LocalContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl& url = info.requestUrl();
  info.block(!is_page_url(url) && !is_local_api_url(url));
}

}  // namespace vellumo::shell
