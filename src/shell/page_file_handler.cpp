/*
 * Answers a page request in two steps, an origin check and then an asset lookup; each can fail the
 * job, and only passing both leads to a reply.
 */
#include "shell/page_file_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "shell/assets/page_request.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

PageFileHandler::PageFileHandler(const EmbeddedUiAssetSet& assets, const std::string& policy,
                                 QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets), policy_(policy) {}

void PageFileHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_page_url(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The path goes in still percent-encoded, so a %2F is not yet a slash.
  const auto response =
      serve_page_request(assets_, policy_, url.path(QUrl::FullyEncoded).toStdString());
  if (!response) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The engine reads the body after this function returns; as the job's child, the buffer lives
  // until then.
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromStdString(response->body));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(std::string(response->content_type)), body);
}

}  // namespace vellumo::shell
