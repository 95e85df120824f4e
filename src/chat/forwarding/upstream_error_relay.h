#pragma once
// An upstream error answer passed to the client as it came.
#include <optional>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace vellumo::gateway {

// The client's answer to an upstream error: `status`, the upstream Content-Type when present
// and every byte of it is visible ASCII or a tab, and `body` unchanged. A status that no
// response can carry (outside 100 to 999) gives status 502 with an empty body instead.
CompleteResponse relay_upstream_error(int status, std::optional<std::string_view> content_type,
                                      std::string body);

}  // namespace vellumo::gateway
