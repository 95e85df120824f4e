#pragma once
// A test with Qt on the offscreen platform and the shell's browser profile serving the fixture
// page (tests/unit/shell/page_fixture/) on the page's origin.
#include <memory>
#include <optional>
#include <string>

#include <QWebEnginePage>

#include "shell/assets/embedded_ui_asset_set.h"
#include "shell/page_profile.h"
#include "unit/shell/offscreen_qt_fixture.h"

namespace vellumo::testing {

class FixtureProfileTest : public OffscreenQtTest {
 protected:
  // Prepares Qt's environment, registers the page's scheme, starts Qt on one screen and makes
  // the profile, the fixture page served under the configured policy. REQUIRES: once per test.
  void start_with_fixture_profile();

  // The same, and loads the fixture page in page(), a plain web page of the profile; whether it
  // loaded.
  bool start_with_fixture_page();

  QWebEngineProfile* profile() const { return profile_->profile(); }
  QWebEnginePage& page() const { return *page_; }
  const std::string& policy() const { return policy_; }
  const shell::EmbeddedUiAssetSet& assets() const { return *assets_; }

  // Destroys what the test made on Qt (`before_qt_goes`), then the page and the profile, then Qt.
  void TearDown() override;
  virtual void before_qt_goes() {}

 private:
  std::optional<shell::EmbeddedUiAssetSet> assets_;
  std::string policy_;
  std::unique_ptr<shell::PageProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
};

}  // namespace vellumo::testing
