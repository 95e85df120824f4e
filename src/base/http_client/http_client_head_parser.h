#pragma once
// HttpHeadParser: builds the head of the final answer from the header lines libcurl hands over
// one by one. libcurl reports every head it reads (interim 1xx answers, each redirect it
// follows, then the final answer) and, for chunked bodies, trailer fields after the body;
// the parser keeps only the final head.
#include <string_view>

#include "base/http_client/http_client.h"

namespace vellumo {

class HttpHeadParser {
 public:
  // `follows_redirects`: libcurl was told to follow redirects, so a 3xx head with a Location
  // field is not final.
  explicit HttpHeadParser(bool follows_redirects) : follows_redirects_(follows_redirects) {}

  // Feeds one line as libcurl delivers it (with its line end): a status line, a field line, a
  // folded continuation, or the empty line that ends a head. Returns true when this line
  // completed the final head. Lines after the final head (trailers) are ignored.
  bool feed(std::string_view line);

  // Declares the head read so far final: the body started, or the transfer ended.
  void finish() { complete_ = true; }

  bool complete() const { return complete_; }

  // The head read so far (the final head once `complete()`).
  const HttpResponseHead& head() const { return head_; }

 private:
  void start_head(std::string_view status_line);
  void add_field(std::string_view line);
  bool head_is_final() const;

  const bool follows_redirects_;  // constant after construction
  HttpResponseHead head_;
  bool in_head_ = false;   // a status line was read and its head has not ended
  bool complete_ = false;
};

}  // namespace vellumo
