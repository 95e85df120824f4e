#pragma once
// How a request becomes libcurl easy-handle options: URL, method and body, header fields, the
// bearer credential, time-outs and the redirect policy.
#include <curl/curl.h>

#include <string>

#include "base/error.h"
#include "base/http_client.h"

namespace vellumo {

// Sets easy-handle options one after another and keeps the first refusal.
class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy) : easy_(easy) {}

  // REQUIRES: `value` has exactly the type libcurl reads for `option` (long, curl_off_t, a
  // pointer or a callback).
  template <class T>
  EasyOptions& set(CURLoption option, T value) {
    if (code_ == CURLE_OK) {
      code_ = curl_easy_setopt(easy_, option, value);
    }
    return *this;
  }

  // Success, or the first refusal's text.
  Result<void> result() const {
    if (code_ == CURLE_OK) {
      return {};
    }
    return fail(std::string("HTTP client option refused: ") + curl_easy_strerror(code_));
  }

 private:
  CURL* const easy_;
  CURLcode code_ = CURLE_OK;
};

// Puts `request` onto `easy`. On return `header_list` holds the list handed to libcurl (free it
// with curl_slist_free_all after the handle is cleaned up), even on failure. libcurl keeps
// pointers into `request` and `header_list`: both must outlive the transfer. REQUIRES:
// `check_http_request(request)` succeeded. Errors: out of memory, or libcurl refused an option.
Result<void> set_request_options(CURL* easy, const HttpRequest& request,
                                 const HttpClientOptions& options, curl_slist*& header_list);

}  // namespace vellumo
