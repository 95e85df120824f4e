#pragma once
// The system's browser as the window commands reach it, behind an interface so commands can be
// tested with a recording opener.
#include <expected>
#include <string>

#include "platform/open_url.h"

namespace vellumo::core {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;

  // Hands the http(s) address `url` to the system's browser and returns once the system has
  // it. Error: why it was not opened (with ShellExecuteW's code where Windows refused it).
  virtual std::expected<void, platform::OpenUrlError> open(const std::string& url) = 0;
};

// The opener of the operating system (platform::open_url_in_browser). Stateless; any thread.
BrowserOpener& system_browser_opener();

}  // namespace vellumo::core
