/*
 * Checks and splits a request target, copying each part into owned strings because the parsed URL
 * is only a view of the caller's text.
 */
#include "api/request_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace vellumo::gateway {

Result<RequestTarget> parse_request_target(std::string_view target) {
  boost::system::result<boost::urls::url_view> url = boost::urls::parse_origin_form(target);
  if (!url) {
    return fail("Invalid request target");
  }
  RequestTarget parsed;
  parsed.path = std::string(url->encoded_path());
  for (std::string segment : url->segments()) {
    parsed.segments.push_back(std::move(segment));
  }
  std::vector<Params::Entry> pairs;
  // A repeated key keeps each of its pairs here: "a=1&a=2" yields two entries, in order.
  for (boost::urls::param pair : url->params()) {
    pairs.emplace_back(std::move(pair.key), std::move(pair.value));
  }
  parsed.query = Params(std::move(pairs));
  return parsed;
}

}  // namespace vellumo::gateway
