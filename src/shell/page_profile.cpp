/*
 * Builds the browser profile, on disk or off the record, then attaches the file handler and the
 * request interceptor to it.
 */
#include "shell/page_profile.h"

#include <string>

#include <QDir>
#include <QString>
#include <QWebEngineProfile>

#include "core/settings/app_paths.h"
#include "shell/local_content_interceptor.h"
#include "shell/page_file_handler.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

namespace {

QWebEngineProfile* make_profile(QObject* owner) {
  const auto app_data = core::app_data_dir();
  if (!app_data) return new QWebEngineProfile(owner);  // off the record
  auto* profile = new QWebEngineProfile("Vellumo", owner);
  // The path travels as UTF-8, so a folder name with non-ASCII letters survives whatever the
  // platform's narrow encoding is.
  const std::u8string folder = (*app_data / "WebEngine").u8string();
  const QString storage = QDir(QString::fromUtf8(reinterpret_cast<const char*>(folder.data()),
                                                 static_cast<qsizetype>(folder.size())))
                              .absolutePath();
  profile->setPersistentStoragePath(storage);
  profile->setCachePath(storage + "/Cache");
  return profile;
}

}  // namespace

PageProfile::PageProfile(const EmbeddedUiAssetSet& assets, const std::string& policy)
    : profile_(make_profile(this)) {
  // The profile takes ownership of neither object installed here, so both are made children of
  // this PageProfile.
  profile_->installUrlSchemeHandler(page_scheme, new PageFileHandler(assets, policy, this));
  profile_->setUrlRequestInterceptor(new LocalContentInterceptor(this));
}

}  // namespace vellumo::shell
