#pragma once
// The browser profile the page runs in.
#include <string>

#include <QObject>

#include "shell/assets/embedded_ui_asset_set.h"

class QWebEngineProfile;

namespace vellumo::shell {

// Owns the page's browser profile with the page's file handler on vellumo:// (serving `assets`
// under `policy`, both held by the shell context, which outlives the profile) and the interceptor
// that blocks remote content. The profile keeps the page's storage (local storage, cache) in
// "WebEngine" inside the application data folder, where the settings live
// (core::app_data_dir()), instead of the browser engine's default folders (Qt 6.4 still writes
// the profile's preferences file there when the profile is made, before its paths can be set);
// without that folder it keeps nothing on disk. Lives on the main thread, and must outlive every
// page made with the profile.
class PageProfile final : public QObject {
  Q_OBJECT

 public:
  PageProfile(const EmbeddedUiAssetSet& assets, const std::string& policy);

  QWebEngineProfile* profile() const { return profile_; }

 private:
  QWebEngineProfile* profile_;  // child of this object; constant after construction
};

}  // namespace vellumo::shell
