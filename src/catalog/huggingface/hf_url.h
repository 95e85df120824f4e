#pragma once
// Hub URLs: path segments appended one by one, each percent-encoded with the WHATWG URL
// standard's path-segment encode set ("/" becomes "%2F", " " "%20", "%" "%25", a character
// outside ASCII its UTF-8 bytes), and query pairs in form encoding (" " becomes "+").
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vellumo::catalog {

// `base` parsed as an absolute URL, with `segments` appended in order, each as exactly one path
// segment; "https://huggingface.co/api/models" with "o", "n" gives ".../api/models/o/n".
// Errors: the URL parser's message; "Invalid Hugging Face URL" for a URL without a
// hierarchical path ("mailto:x"). Pure; any thread.
Result<std::string> hf_url(std::string_view base, std::span<const std::string_view> segments);
Result<std::string> hf_url(std::string_view base, std::initializer_list<std::string_view> segments);

// One name and value of a query string.
using QueryPair = std::pair<std::string_view, std::string_view>;

// `url` followed by "?" and the pairs in order, joined by "&", names and values in
// application/x-www-form-urlencoded form. REQUIRES: `url` has no query yet. Pure.
std::string with_form_query(std::string url, std::initializer_list<QueryPair> pairs);

}  // namespace vellumo::catalog
