/*
 * Passes an address unchanged to the platform call through one shared stateless object, and hands
 * the call's result back as it is.
 */
#include "core/commands/browser_opener.h"

namespace vellumo::core {

namespace {

class SystemBrowserOpener final : public BrowserOpener {
 public:
  std::expected<void, platform::OpenUrlError> open(const std::string& url) override {
    return platform::open_url_in_browser(url);
  }
};

}  // namespace

BrowserOpener& system_browser_opener() {
  static SystemBrowserOpener opener;
  return opener;
}

}  // namespace vellumo::core
