#include "shell/page_file_handler.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>

#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

// The Qt resource behind a request path, or an empty text when the path names none.
QString resource_for(const QString& request_path) {
  const QString path = QDir::cleanPath(request_path.isEmpty() ? "/" : request_path);
  if (path == "/") return ":/ui/index.html";
  if (path == "/qwebchannel.js") return ":/qtwebchannel/qwebchannel.js";
  if (!path.startsWith('/') || path.contains("/..")) return {};
  return ":/ui" + path;
}

QByteArray content_type_of(const QString& resource) {
  return QMimeDatabase().mimeTypeForFile(resource, QMimeDatabase::MatchExtension).name().toUtf8();
}

}  // namespace

void PageFileHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_page_url(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString resource = resource_for(url.path());
  QFile file(resource);
  if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  body->open(QIODevice::ReadOnly);
  job->reply(content_type_of(resource), body);
}

}  // namespace vellumo::shell
