#pragma once
// What a request may carry before it is handed to libcurl: the checks that keep a caller's
// values from rewriting the request on the wire (header injection).
#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo {

// Success when `request` can be sent as given. Errors (they name the header field or the
// part, never a value or the token): a method or header name that is not an HTTP token, a
// header value or bearer token with a byte below 0x20 or 0x7F, an empty bearer token, or an
// "Authorization" header field (the credential goes in `bearer_token`).
Result<void> check_http_request(const HttpRequest& request);

}  // namespace vellumo
