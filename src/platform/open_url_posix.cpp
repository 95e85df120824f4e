#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/open_url.h"
#include "platform/process/find_on_path.h"
#include "platform/process/process.h"

namespace vellumo::platform {

namespace {

// Whether `url` starts with "http://" or "https://" (the scheme in any case) and names more.
bool is_web_url(std::string_view url) {
  const auto scheme_is = [&](std::string_view prefix) {
    return url.size() > prefix.size() &&
           std::ranges::equal(url.substr(0, prefix.size()), prefix, [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  return scheme_is("http://") || scheme_is("https://");
}

}  // namespace

std::expected<void, OpenUrlError> open_url_in_browser(const std::string& url) {
  if (!is_web_url(url)) {
    return std::unexpected(
        OpenUrlError{.reason = "Only http and https addresses can be opened in the browser"});
  }
  auto opener = find_on_path("xdg-open");
  if (!opener) {
    return std::unexpected(
        OpenUrlError{.reason = "Cannot open the browser: xdg-open was not found on PATH"});
  }
  auto child = spawn_process(ProcessSpec{.program = *opener, .args = {url}});
  if (!child) {
    return std::unexpected(OpenUrlError{.reason = "Cannot open the browser: " + child.error()});
  }
  // xdg-open returns once the browser has the address; reap it without making the caller wait.
  std::thread([opened = std::move(*child)] { (void)opened->wait(); }).detach();
  return {};
}

}  // namespace vellumo::platform
