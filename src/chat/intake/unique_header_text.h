#pragma once
// Reading a request header that must be sent exactly once.
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace vellumo::gateway {

// The value of the header `name` (compared without regard to case) when it occurs exactly once
// and every byte of it is visible ASCII or a tab; none when it is absent, repeated or holds any
// other byte. An empty value gives the empty text. Pure.
std::optional<std::string> unique_header_text(const boost::beast::http::fields& headers,
                                              std::string_view name);

}  // namespace vellumo::gateway
