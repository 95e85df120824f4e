#pragma once
// How a request becomes libcurl easy-handle options: URL, method and body, header fields, the
// bearer credential, time-outs, the redirect policy, and for a guarded request its schemes and
// trusted certificates. A handle serves one request after another: what every request shares
// is set once, and every option a request may change is set again for each one, so nothing of
// the previous request is left on the handle.
#include <curl/curl.h>

#include <string>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "base/http_client/http_client_parsed_url.h"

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

// Sets on a new handle the options that are the same for every request (the protocols, no
// signals, the redirect bound and credential policy). Errors: libcurl refused an option.
Result<void> set_shared_options(CURL* easy);

// Whether `request` narrows the schemes or names its own CA file: options the shared ones set
// otherwise. Its handle is then not used again (the pool keeps only handles with the shared
// options), so ordinary requests never set those options again.
bool changes_shared_options(const HttpRequest& request);

// Puts `request` onto `easy`, which set_shared_options prepared, over whatever an earlier
// request set; `url` is request.url parsed (parsed_url), or null to let libcurl parse it. On
// return `header_list` holds the list handed to libcurl (free it with curl_slist_free_all after
// the handle is cleaned up), even on failure. libcurl keeps pointers into `request`, `url` and
// `header_list`: all three must outlive the transfer. REQUIRES: `check_http_request(request)`
// succeeded. Errors: out of memory, or libcurl refused an option.
Result<void> set_request_options(CURL* easy, const HttpRequest& request, const ParsedUrl* url,
                                 const HttpClientOptions& options, curl_slist*& header_list);

}  // namespace vellumo
