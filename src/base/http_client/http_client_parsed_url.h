#pragma once
// URLs parsed once by libcurl's URL API and shared by every transfer to them. Given a parsed URL
// (CURLOPT_CURLU) beside the same URL as text (CURLOPT_URL), libcurl copies the parsed parts for
// each connection instead of parsing the text and writing it out again: about a tenth of what a
// short request to an engine costs it. The engines are asked the same few URLs over and over.
//
// Thread model: any thread. A parsed URL is never changed once made; libcurl only copies it.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace vellumo {

class ParsedUrl {
 public:
  explicit ParsedUrl(CURLU* handle) : handle_(handle) {}
  ~ParsedUrl() { curl_url_cleanup(handle_); }
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;

  // For CURLOPT_CURLU: valid while this object lives.
  CURLU* handle() const { return handle_; }

 private:
  CURLU* const handle_;
};

// `url` parsed as libcurl parses a CURLOPT_URL of its own, shared with earlier callers that
// asked for the same text; null when libcurl refuses it (the transfer then hands libcurl the
// text alone, which reports the fault). Keep the result for as long as a transfer uses it.
std::shared_ptr<const ParsedUrl> parsed_url(const std::string& url);

}  // namespace vellumo
