/*
 * Tells whether a parsed URL carries a user name or a password.
 */
#include "core/settings/url_credentials.h"

#include <boost/url/parse.hpp>

#include "base/utf8.h"

namespace vellumo::core {

bool url_has_credentials(std::string_view url) {
  auto parsed = boost::urls::parse_uri(trim_unicode_whitespace(url));
  if (!parsed) {
    return false;
  }
  return !parsed->encoded_user().empty() || parsed->has_password();
}

}  // namespace vellumo::core
